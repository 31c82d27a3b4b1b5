// Tool processes against the plain system calls, side by side in one run:
//   1. a tool's standard output streamed through tool processes to a headless page's channel
//      (`head -c SIZE /dev/zero`) against `head -c SIZE /dev/zero | cat > /dev/null`;
//      throughput and the process's peak memory (the headless page keeps every message, so
//      the peak includes them: the figure bounds what the channel's backlog adds only when
//      the size is small against it);
//   2. spawn to first byte (`/bin/echo x`) through tool processes against posix_spawn and a
//      read from a minimal loop, p50 and p99;
//   3. the system probe of nvim (version query plus smoke test) against `nvim --version`.
//   tool_process_bench [MIB=64] [RUNS=200]

#include "framework/app.hpp"
#include "framework/headless/headless_backend.hpp"
#include "framework/headless/headless_window.hpp"
#include "platform/process_spawner.hpp"
#include "tool_runtime/system_probe.hpp"
#include "tool_runtime/tool_process.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace yeru;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double peak_rss_mib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Counts channel messages as the page receives them.
struct PageCounter {
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t messages = 0;
  bool exited = false;
  void see(const std::string& json) {
    std::lock_guard lock(mutex);
    ++messages;
    if (json.find("\"kind\":\"exit\"") != std::string::npos) exited = true;
    changed.notify_all();
  }
  void reset() {
    std::lock_guard lock(mutex);
    messages = 0;
    exited = false;
  }
  template <class Condition>
  void wait(Condition condition) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return condition(*this); });
  }
};

platform::SpawnRequest shell(const std::string& command) {
  return platform::SpawnRequest{.program = "/bin/sh", .arguments = {"-c", command},
                                .environment = platform::host_environment()};
}

double run_to_end(const platform::SpawnRequest& request) {
  const auto start = Clock::now();
  auto process = platform::system_process_spawner().spawn(request);
  if (!process) return -1;
  process->standard_input.reset();
  char buffer[65536];
  while (::read(process->standard_output.get(), buffer, sizeof buffer) > 0) {
  }
  int status = 0;
  ::waitpid(process->pid, &status, 0);
  return ms_since(start);
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  const int mib = argc > 1 ? std::atoi(argv[1]) : 64;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 200;
  auto backend = framework::HeadlessBackend::create();
  auto app = framework::App::create(backend, framework::AppOptions{});
  framework::WindowSpec definition;
  definition.label = "main";
  definition.url = "index.html";
  (void)app.create_window(definition);
  auto window = backend->headless_window("main");
  PageCounter page;
  backend->set_channel_observer([&](const std::string&, std::uint32_t, const std::string& json) { page.see(json); });
  auto state = std::make_shared<tool_runtime::ToolRuntime>(tool_runtime::ToolEnvironment{});
  std::uint32_t channel_id = 0;
  auto start_tool = [&](platform::SpawnRequest request) {
    return tool_runtime::start_tool_process(
        state, tool_runtime::SpawnedTool{std::move(request), "bench", framework::Channel(window->webview(), ++channel_id)});
  };

  // 1. Throughput.
  const std::string size = std::to_string(mib) + "M";
  const double cat_ms = run_to_end(shell("head -c " + size + " /dev/zero | cat > /dev/null"));
  page.reset();
  const double rss_before = peak_rss_mib();
  auto started = Clock::now();
  (void)start_tool(shell("head -c " + size + " /dev/zero"));
  page.wait([](PageCounter& p) { return p.exited; });
  const double tool_ms = ms_since(started);
  std::printf("stdout %d MiB: tool processes %.0f MiB/s, head|cat %.0f MiB/s (%.2fx); peak RSS %.1f -> %.1f MiB\n", mib,
              mib / (tool_ms / 1000), mib / (cat_ms / 1000), cat_ms / tool_ms, rss_before, peak_rss_mib());

  // 2. Spawn to first byte.
  std::vector<double> tool_latency;
  std::vector<double> plain_latency;
  for (int i = 0; i < runs; ++i) {
    page.reset();
    started = Clock::now();
    (void)start_tool(platform::SpawnRequest{.program = "/bin/echo", .arguments = {"x"}});
    page.wait([](PageCounter& p) { return p.messages >= 1; });
    tool_latency.push_back(ms_since(started));
    page.wait([](PageCounter& p) { return p.exited; });

    started = Clock::now();
    auto plain = platform::system_process_spawner().spawn(platform::SpawnRequest{.program = "/bin/echo", .arguments = {"x"}});
    char byte = 0;
    if (plain && ::read(plain->standard_output.get(), &byte, 1) == 1) plain_latency.push_back(ms_since(started));
    if (plain) ::waitpid(plain->pid, nullptr, 0);
  }
  std::printf("spawn to first byte (%d runs): tool processes p50 %.2f ms p99 %.2f ms; posix_spawn+read p50 %.2f ms p99 %.2f ms\n",
              runs, percentile(tool_latency, 0.5), percentile(tool_latency, 0.99), percentile(plain_latency, 0.5),
              percentile(plain_latency, 0.99));

  // 3. The probe against nvim --version.
  tool_runtime::ToolEntry nvim;
  nvim.system_names = {"nvim"};
  nvim.min_version = "0.7.0";
  std::vector<double> probe_ms;
  std::vector<double> version_ms;
  for (int i = 0; i < 10; ++i) {
    started = Clock::now();
    const bool found = tool_runtime::probe_system_tool(nvim).has_value();
    probe_ms.push_back(ms_since(started));
    if (!found) std::printf("no nvim found\n");
    platform::SpawnRequest version{.program = "/usr/bin/nvim", .arguments = {"--version"},
                                   .environment = platform::host_environment()};
    version.standard_error = platform::ChildStream::null;
    version_ms.push_back(run_to_end(version));
  }
  std::printf("tool probe %.1f ms vs nvim --version %.1f ms (median of 10)\n", percentile(probe_ms, 0.5),
              percentile(version_ms, 0.5));
  tool_runtime::end_all_tool_processes(*state);
  app.shutdown();
  backend->stop();
  return 0;
}
