// Plugin requests and remote images through the real dispatcher, against a server the caller
// runs (bench/plugin_http_vs_peers.sh starts nginx): the host name bench.test is pinned to
// ADDRESS:PORT by a test network that counts ADDRESS as public.
//   plugin_http_cli requests ADDRESS PORT PATH SECONDS CONCURRENCY   -> "<requests> <seconds> <req/s>"
//   plugin_http_cli image ADDRESS PORT PATH ROUNDS                     -> "<bytes> <median seconds> <MiB/s>"

#include "framework/command_call.hpp"
#include "framework/headless/headless_backend.hpp"
#include "net/http_client.hpp"
#include "plugin_http/plugin_net.hpp"
#include "shell/dispatcher.hpp"
#include "shell/setup/managed_states.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace {

using namespace yeru;
using namespace yeru::framework;
using Clock = std::chrono::steady_clock;

struct BenchApp {
  BenchApp(const std::string& address, std::uint16_t port)
      : backend(HeadlessBackend::create()),
        app(App::create(backend, AppOptions{.runtime = {.worker_threads = 4, .blocking_threads = 2}})) {
    if (!shell::register_managed_states(app)) std::abort();
    auto network = std::make_shared<net::TestNetwork>();
    network->hosts["bench.test"] = net::PinnedHost{boost::asio::ip::make_address_v4(address), port};
    network->public_addresses = {boost::asio::ip::make_address(address)};
    auto& plugin_net = app.state<plugin_http::PluginNet>();
    auto environment = plugin_net.environment();
    environment.client =
        net::HttpClient::create({.completions = app.runtime().io_context().get_executor(), .test_network = network});
    plugin_net.set_environment(std::move(environment));
  }
  ~BenchApp() {
    app.shutdown();
    backend->stop();
  }

  // Dispatches one call as the bridge does; `done` gets whether it succeeded and its answer.
  void call(const std::string& command, Json args, std::function<void(const Answer&)> done) {
    CommandCall call{CommandArgs{command, std::move(args)}, app, nullptr,
                     make_resolver(command, [done = std::move(done)](Answer answer) { done(answer); })};
    invoke_command(shell::dispatch_command, call);
  }

  std::shared_ptr<HeadlessBackend> backend;
  App app;
};

struct Counter {
  std::mutex mutex;
  std::condition_variable changed;
  long answered = 0;
  long failed = 0;
  int in_flight = 0;
};

int run_requests(BenchApp& bench, const std::string& path, double seconds, int concurrency) {
  bench.call("plugin_net_declare", Json{{"pluginId", "bench"}, {"patterns", {"http://bench.test/*"}}}, [](const Answer&) {});
  const Json args{{"pluginId", "bench"}, {"url", "http://bench.test" + path}, {"method", "GET"}};
  Counter counter;
  const auto until = Clock::now() + std::chrono::duration<double>(seconds);
  std::function<void()> next = [&] {
    bench.call("plugin_http_request", args, [&](const Answer& answer) {
      const bool ok = std::holds_alternative<JsonAnswer>(answer);
      bool again = false;
      bool last = false;
      {
        std::lock_guard lock(counter.mutex);
        ++(ok ? counter.answered : counter.failed);
        again = Clock::now() < until;
        if (!again) last = --counter.in_flight == 0;
      }
      if (last) counter.changed.notify_all();
      // Dispatched from the answer's callback, wherever it runs: the dispatcher hands the
      // handler of an asynchronous command to the runtime anyway.
      if (again) next();
    });
  };
  const auto started = Clock::now();
  for (int i = 0; i < concurrency; ++i) {
    {
      std::lock_guard lock(counter.mutex);
      ++counter.in_flight;
    }
    next();
  }
  std::unique_lock lock(counter.mutex);
  counter.changed.wait(lock, [&] { return counter.in_flight == 0; });
  const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
  std::printf("%ld %.3f %.0f\n", counter.answered, elapsed, static_cast<double>(counter.answered) / elapsed);
  if (counter.failed > 0) std::fprintf(stderr, "%ld requests failed\n", counter.failed);
  return counter.failed > 0 ? 1 : 0;
}

int run_images(BenchApp& bench, const std::string& path, int rounds) {
  std::vector<double> times;
  std::size_t size = 0;
  for (int i = 0; i < rounds; ++i) {
    std::mutex mutex;
    std::condition_variable changed;
    bool settled = false;
    std::string error;  // empty when the image arrived
    const auto started = Clock::now();
    // Only the size is kept: a copy of the bytes is not part of what is measured.
    bench.call("fetch_remote_image", Json{{"url", "http://bench.test" + path}}, [&](const Answer& answer) {
      std::lock_guard lock(mutex);
      if (const auto* bytes = std::get_if<BytesAnswer>(&answer)) {
        size = bytes->bytes.size();
      } else {
        error = std::get<ErrorAnswer>(answer).text;
      }
      settled = true;
      changed.notify_all();
    });
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return settled; });
    times.push_back(std::chrono::duration<double>(Clock::now() - started).count());
    if (!error.empty()) {
      std::fprintf(stderr, "the image failed: %s\n", error.c_str());
      return 1;
    }
  }
  std::sort(times.begin(), times.end());
  const double median = times[times.size() / 2];
  std::printf("%zu %.4f %.1f\n", size, median, static_cast<double>(size) / (1024.0 * 1024.0) / median);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6 && argc != 7) {
    std::fputs("usage: plugin_http_cli requests ADDRESS PORT PATH SECONDS CONCURRENCY\n"
               "       plugin_http_cli image ADDRESS PORT PATH ROUNDS\n",
               stderr);
    return 2;
  }
  const std::string mode = argv[1];
  BenchApp bench(argv[2], static_cast<std::uint16_t>(std::atoi(argv[3])));
  if (mode == "requests" && argc == 7) return run_requests(bench, argv[4], std::atof(argv[5]), std::atoi(argv[6]));
  if (mode == "image" && argc == 6) return run_images(bench, argv[4], std::atoi(argv[5]));
  return 2;
}
