// An 80 MiB download over loopback HTTPS: the program's client (body streamed to a sink,
// with and without an incremental SHA-256 as artefact downloads do) against
// `curl --cacert ... -o /dev/null`, alternating, in one run. Prints each side's median
// throughput, the ratio, and how much the process's peak memory grew during our downloads.
//   build/bench/download_bench [ROUNDS]

#include "net/http_client.hpp"
#include "support/https_server.hpp"
#include "support/wait.hpp"

#include <sodium.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace yeru;
using Clock = std::chrono::steady_clock;

constexpr std::size_t body_size = 80u * 1024 * 1024;

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double ours(net::HttpClient& client, const std::string& url, bool hash) {
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::uint64_t received = 0;
  net::Request request;
  request.url = url;
  request.max_body_bytes = body_size;
  request.total_timeout = std::chrono::seconds(60);
  request.body_sink = [&](std::string_view chunk) {
    received += chunk.size();
    if (hash) crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(chunk.data()), chunk.size());
    return ok_status();
  };
  yeru::testing::Mailbox<bool> done;
  const auto started = Clock::now();
  client.start(std::move(request), [&done](net::NetResult result) {
    if (!result) std::fprintf(stderr, "download failed: %s\n", result.error().text.c_str());
    done.put(result.ok());
  });
  const auto ok = done.wait(std::chrono::seconds(120));
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  if (!ok || !*ok || received != body_size) std::exit(1);
  return seconds;
}

double curl(const std::string& ca_file, const std::string& url, std::uint16_t port) {
  const std::string command = "curl -sS --fail --cacert '" + ca_file + "' --resolve bench.test:" + std::to_string(port) +
                              ":127.0.0.1 -o /dev/null '" + url + "'";
  const auto started = Clock::now();
  if (std::system(command.c_str()) != 0) std::exit(1);
  return std::chrono::duration<double>(Clock::now() - started).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  std::string body(body_size, '\0');
  std::mt19937_64 random(7);
  for (std::size_t i = 0; i + 8 <= body.size(); i += 8) {
    const std::uint64_t value = random();
    std::memcpy(body.data() + i, &value, 8);
  }
  yeru::testing::HttpsServer server({.address = "127.0.0.1", .dns_names = {"bench.test"}});
  server.route("/big", yeru::testing::ScriptedReply{.body = std::move(body)});
  const std::string ca_file = "/tmp/yeru-download-bench-ca.pem";
  std::ofstream(ca_file) << server.ca_pem();
  const std::string url = server.url("bench.test", "/big");

  auto network = std::make_shared<net::TestNetwork>();
  network->ca_pem = server.ca_pem();
  network->hosts["bench.test"] = net::PinnedHost{boost::asio::ip::make_address_v4("127.0.0.1"), std::nullopt};
  auto client = net::HttpClient::create({.test_network = network});

  ours(*client, url, false);  // warm-up: the server's pages, TLS session set-up
  curl(ca_file, url, server.port());
  const long rss_before = peak_rss_kib();
  std::vector<double> plain, hashed, theirs;
  for (int i = 0; i < rounds; ++i) {
    plain.push_back(ours(*client, url, false));
    hashed.push_back(ours(*client, url, true));
    theirs.push_back(curl(ca_file, url, server.port()));
  }
  const long rss_after = peak_rss_kib();
  const double mib = static_cast<double>(body_size) / (1024 * 1024);
  const double ours_rate = mib / median(plain);
  const double hashed_rate = mib / median(hashed);
  const double curl_rate = mib / median(theirs);
  std::printf("80 MiB over loopback HTTPS, median of %d rounds\n", rounds);
  std::printf("  HttpClient, body to a sink:        %7.1f MiB/s  (%.2fx curl)\n", ours_rate, ours_rate / curl_rate);
  std::printf("  HttpClient, sink with SHA-256:     %7.1f MiB/s  (%.2fx curl)\n", hashed_rate, hashed_rate / curl_rate);
  std::printf("  curl --cacert -o /dev/null:        %7.1f MiB/s\n", curl_rate);
  std::printf("  peak memory growth during our downloads: %ld KiB\n", rss_after - rss_before);
  std::remove(ca_file.c_str());
  return 0;
}
