// A URL of 1 MB whose host is made of right-to-left labels ("א."), through the real dispatcher:
// how long plugin_http_request and fetch_remote_image take to refuse it, and how long an
// unrelated asynchronous command (list_dir of a small folder) waits while four such requests
// are in flight, against the same command with nothing else running (the peer). Rounds
// alternate which of the two list_dir timings goes first; each figure is the median with the
// lowest and highest round.
//   long_host_bench [ROUNDS]
// The HTTP client is on a test network that knows no host: nothing leaves the machine.

#include "paired_rounds.hpp"
#include "plugin_http_bench_app.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <unistd.h>

namespace {

using namespace yeru;
using Clock = std::chrono::steady_clock;

// Dispatches one call; the future holds whether it was answered without an error.
std::future<bool> call(bench::PluginHttpBenchApp& app, const std::string& command, Json args) {
  auto promise = std::make_shared<std::promise<bool>>();
  auto answered = promise->get_future();
  app.call(command, std::move(args),
           [promise](const Answer& answer) { promise->set_value(!std::holds_alternative<ErrorAnswer>(answer)); });
  return answered;
}

enum class Expect { answer, refusal };

// Seconds until the call is answered; a call that gives no answer within a minute, or not the
// kind of answer expected, ends the run.
double seconds_until(std::future<bool>& answered, Clock::time_point started, Expect expect) {
  if (answered.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
    std::fprintf(stderr, "no answer within a minute\n");
    std::exit(1);
  }
  if (answered.get() != (expect == Expect::answer)) {
    std::fprintf(stderr, "unexpected %s\n", expect == Expect::answer ? "refusal" : "answer");
    std::exit(1);
  }
  return std::chrono::duration<double>(Clock::now() - started).count();
}

std::string megabyte_url() {
  std::string url = "http://";
  while (url.size() < 1'000'000) url += "\xd7\x90.";
  return url + "/x";
}

void print(const char* what, const std::vector<double>& seconds) {
  const auto s = bench::spread_of(seconds);
  std::printf("%-44s median %9.3f ms  (%.3f .. %.3f)\n", what, s.median * 1e3, s.low * 1e3, s.high * 1e3);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  // No host is known on the network (bench.test aside), so nothing leaves the machine.
  bench::PluginHttpBenchApp app("127.0.0.1", 9);
  const auto folder = std::filesystem::temp_directory_path() / ("long_host_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  for (int i = 0; i < 20; ++i) std::fclose(std::fopen((folder / ("note" + std::to_string(i) + ".md")).c_str(), "w"));
  call(app, "plugin_net_declare", Json{{"pluginId", "bench"}, {"patterns", {"*"}}}).wait();
  call(app, "plugin_net_grant", Json{{"pluginId", "bench"}, {"patterns", {"*"}}}).wait();

  const Json request{{"pluginId", "bench"}, {"url", megabyte_url()}, {"method", "GET"}};
  const Json image{{"url", megabyte_url()}};
  const Json listing{{"path", folder.string()}};
  std::vector<double> plugin_request, remote_image, list_alone, list_during, ratio;
  for (int round = 0; round < rounds; ++round) {
    auto started = Clock::now();
    auto answered = call(app, "plugin_http_request", request);
    plugin_request.push_back(seconds_until(answered, started, Expect::refusal));
    started = Clock::now();
    answered = call(app, "fetch_remote_image", image);
    remote_image.push_back(seconds_until(answered, started, Expect::refusal));

    const auto alone = [&] {
      const auto at = Clock::now();
      auto listed = call(app, "list_dir", listing);
      list_alone.push_back(seconds_until(listed, at, Expect::answer));
    };
    const auto during = [&] {
      std::vector<std::future<bool>> long_ones;
      for (int i = 0; i < 4; ++i) long_ones.push_back(call(app, "plugin_http_request", request));
      const auto at = Clock::now();
      auto listed = call(app, "list_dir", listing);
      list_during.push_back(seconds_until(listed, at, Expect::answer));
      for (auto& one : long_ones) seconds_until(one, at, Expect::refusal);
    };
    if (round % 2 == 0) {
      alone();
      during();
    } else {
      during();
      alone();
    }
    ratio.push_back(list_during.back() / list_alone.back());
  }
  std::filesystem::remove_all(folder);

  std::printf("load average: %s\n", bench::load_average().c_str());
  print("plugin_http_request, 1 MB URL", plugin_request);
  print("fetch_remote_image, 1 MB URL", remote_image);
  print("list_dir alone (peer)", list_alone);
  print("list_dir during four 1 MB plugin requests", list_during);
  const auto r = bench::spread_of(ratio);
  std::printf("list_dir during / alone: median %.2f  (%.2f .. %.2f)\n", r.median, r.low, r.high);
  return 0;
}
