// A program that reaches the HTTP client's engine the way the desktop program does, and says
// what it maps before and after its requests, for engine_module_test.cpp:
//   net_engine_probe <url>
// makes two requests to <url>, one after the other, and prints
//   before: <the engine's libraries mapped, or none>
//   request: ok <status> <body>          or   request: failed <kind> <text>
//   request: ...
//   after: <the engine's libraries mapped, or none>
// It ends with 0 once both requests have completed, 1 on a bad command line or when they
// have not completed within 20 s.

#include "net/http_client.hpp"
#include "support/parsed_url.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <string_view>

namespace {

using namespace yeru::net;

// libcurl and what it brings in: none of them is needed before the first request.
constexpr std::array<std::string_view, 14> engine_libraries = {
    "libcurl",   "libssl",  "libcrypto", "libgnutls", "libnettle", "libhogweed", "libgmp",
    "libssh2",   "librtmp", "libldap",   "libsasl2",  "libp11-kit", "libpsl",    "libidn2"};

std::string mapped_engine_libraries() {
  std::ifstream maps("/proc/self/maps");
  std::set<std::string> found;
  for (std::string line; std::getline(maps, line);) {
    const auto slash = line.rfind('/');
    if (slash == std::string::npos) continue;
    const std::string file = line.substr(slash + 1);
    for (const auto library : engine_libraries) {
      if (file.starts_with(std::string(library) + ".so") || file.starts_with(std::string(library) + "-")) {
        found.insert(file);
      }
    }
  }
  if (found.empty()) return "none";
  std::string list;
  for (const auto& file : found) list += (list.empty() ? "" : ",") + file;
  return list;
}

std::string outcome(const NetResult& result) {
  if (result.ok()) return "ok " + std::to_string(result.value().status) + " " + result.value().body;
  return "failed " + std::to_string(static_cast<int>(result.error().kind)) + " " + result.error().text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: net_engine_probe <url>\n";
    return 1;
  }
  const auto url = yeru::testing::parsed_url(argv[1]);
  std::cout << "before: " << mapped_engine_libraries() << "\n";

  boost::asio::io_context completions;
  auto work = boost::asio::make_work_guard(completions);
  auto client = HttpClient::create({.completions = completions.get_executor()});
  const auto request = [&] { return Request{.url = url, .protocols = Protocols::http_and_https}; };
  int completed = 0;
  Completion on_done = [&](NetResult result) {
    std::cout << "request: " << outcome(result) << "\n";
    if (++completed == 2) {
      work.reset();
      return;
    }
    client->start(request(), on_done);
  };
  client->start(request(), on_done);
  completions.run_for(std::chrono::seconds(20));

  std::cout << "after: " << mapped_engine_libraries() << "\n";
  client.reset();
  return completed == 2 ? 0 : 1;
}
