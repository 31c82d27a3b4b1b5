// Tool processes against the plain system calls, side by side in one run:
//   1. a tool's standard output streamed through tool processes to a page's channel
//      (`head -c SIZE /dev/zero`) against `head -c SIZE /dev/zero | cat > /dev/null`, ROUNDS
//      rounds of A B B A (which side is A alternating); throughput with each round's ratio
//      (ours / head|cat, higher is better, goal >= 0.7), the median with the lowest and
//      highest, and the process's peak memory while streaming. Each side starts its processes
//      in the time (the supervisor's start stays part of a tool's); SIZE is large enough
//      (256 MiB) that the streaming is what is measured. The page here
//      counts the messages and drops them, so the memory is what the program holds: the
//      channel's backlog, the readers' buffers and the messages being written. Then 64 MiB
//      to a page that takes 100 us per message, far slower than the tool: the backlog fills,
//      and the peak shows what it bounds;
//   2. spawn to first byte (`/bin/echo x`) through tool processes against posix_spawn and a
//      read from a minimal loop, p50 and p99;
//   3. the system probe of nvim (version query plus smoke test) against `nvim --version`.
//   tool_process_bench [MIB=256] [RUNS=200] [ROUNDS=9]
// Pin it (and so both sides, whose processes inherit the set) with taskset: taskset -c 0-3.
//   tool_process_bench starts [RUNS=100] [ROUNDS=9]
// times spawn to first byte (`/bin/echo x`) through tool processes started in a PID namespace
// of their own against the start without one (the supervisor as the program's child, the
// fallback and the start tools had before): ROUNDS rounds of A B B A (which side is A
// alternating), RUNS spawns per side and run; each round's medians and their ratio
// (namespace / without, lower is better, goal <= 1.2), then the median ratio with the lowest
// and highest.
//   tool_process_bench stdin
// writes 300 times 1 MiB to a tool that never reads its input and prints how many writes were
// taken and how much the process's peak memory grew meanwhile.

#include "framework/headless/headless_main_thread.hpp"
#include "framework/webview.hpp"
#include "platform/process_spawner.hpp"
#include "tool_runtime/detail/supervised_spawn.hpp"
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
#include <fstream>
#include <mutex>
#include <thread>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace yeru;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A field of /proc/self/status in MiB ("VmHWM" is the peak resident size so far).
double status_mib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field + ":")) return std::strtod(line.c_str() + field.size() + 1, nullptr) / 1024.0;
  }
  return -1;
}

// Processor time (user and system) in seconds used so far by this process, or by its reaped
// children.
double cpu_seconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The first field of /proc/loadavg.
std::string load_average() {
  std::ifstream file("/proc/loadavg");
  std::string first;
  file >> first;
  return first;
}

// Starts the peak resident size over from the size now.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Counts the page's messages and the bytes their data fields carry, then drops them.
struct PageCount {
  std::uint64_t messages = 0;
  std::uint64_t data_bytes = 0;
  bool exited = false;
};

class CountingWebview final : public framework::Webview {
 public:
  explicit CountingWebview(std::shared_ptr<framework::MainThread> main_thread)
      : Webview("main", {}, std::move(main_thread)) {}

  void reset() {
    std::lock_guard lock(m_mutex);
    m_count = {};
  }
  template <class Condition>
  PageCount wait(Condition condition) {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return condition(m_count); });
    return m_count;
  }
  bool page_listens(std::string_view) const override { return true; }
  std::atomic<int> delay_us{0};

 protected:
  void deliver_channel_message(std::uint32_t, const std::string& json) override {
    if (const int delay = delay_us.load()) std::this_thread::sleep_for(std::chrono::microseconds(delay));
    std::uint64_t decoded = 0;
    constexpr std::string_view data_field = R"("data":")";
    if (const auto at = json.find(data_field); at != std::string::npos) {
      const auto first = at + data_field.size();
      const auto last = json.find('"', first);
      const auto padding = json.compare(last - 2, 2, "==") == 0 ? 2 : json[last - 1] == '=' ? 1 : 0;
      decoded = (last - first) / 4 * 3 - static_cast<std::uint64_t>(padding);
    }
    std::lock_guard lock(m_mutex);
    ++m_count.messages;
    m_count.data_bytes += decoded;
    if (json.starts_with(R"({"kind":"exit")")) m_count.exited = true;
    m_changed.notify_all();
  }
  Status do_set_background_color(framework::Rgba) override { return ok_status(); }
  Status do_open_devtools() override { return ok_status(); }
  Status do_reload() override { return ok_status(); }
  Status do_disable_browser_accelerator_keys() override { return ok_status(); }
  void deliver_event(const std::string&, const std::string&) override {}
  void do_print_to_pdf(const framework::PdfPrintRequest&, framework::PrintCompletion) override {}

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  PageCount m_count;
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

// 300 writes of 1 MiB to a tool that never reads: what is taken waits in the program.
int input_backlog(const std::shared_ptr<tool_runtime::ToolRuntime>& state, const framework::Channel& channel) {
  auto started = tool_runtime::start_tool_process(state, tool_runtime::SpawnedTool{shell("exec sleep 300"), "bench", channel});
  if (!started) {
    std::printf("cannot start the tool: %s\n", started.error().c_str());
    return 1;
  }
  const auto process = state->with_tables([&](tool_runtime::ToolTables& tables) { return tables.processes.at(*started); });
  const std::string mebibyte(1 << 20, 'm');
  reset_peak();
  const double before = status_mib("VmHWM");
  int taken = 0;
  for (int i = 0; i < 300; ++i) {
    if (tool_runtime::queue_tool_input(process->running, mebibyte)) ++taken;
  }
  const double peak = status_mib("VmHWM");
  std::printf("stdin: 300 writes of 1 MiB to a tool that never reads: %d taken, %d refused; peak RSS %.1f MiB -> %.1f MiB "
              "(+%.1f MiB)\n",
              taken, 300 - taken, before, peak, peak - before);
  process->terminate("killed");
  return 0;
}

// The median ms from spawn to the first byte on the page over `runs` spawns of /bin/echo.
template <class StartTool>
double first_byte_median(StartTool& start_tool, CountingWebview& page, int runs) {
  std::vector<double> latency;
  for (int i = 0; i < runs; ++i) {
    page.reset();
    const auto started = Clock::now();
    (void)start_tool(platform::SpawnRequest{.program = "/bin/echo", .arguments = {"x"}});
    page.wait([](const PageCount& count) { return count.messages >= 1; });
    latency.push_back(ms_since(started));
    page.wait([](const PageCount& count) { return count.exited; });
  }
  return percentile(latency, 0.5);
}

template <class StartTool>
int compare_starts(StartTool& start_tool, CountingWebview& page, int runs, int rounds) {
  std::vector<double> ratios;
  std::vector<double> contained_ms;
  std::vector<double> tracked_ms;
  for (int round = 0; round < rounds; ++round) {
    double contained = 0;
    double tracked = 0;
    const auto time_contained = [&] { contained += first_byte_median(start_tool, page, runs) / 2; };
    const auto time_tracked = [&] {
      tool_runtime::detail::refuse_namespaces_for_tests(true);
      tracked += first_byte_median(start_tool, page, runs) / 2;
      tool_runtime::detail::refuse_namespaces_for_tests(false);
    };
    if (round % 2 == 0) {
      time_contained(), time_tracked(), time_tracked(), time_contained();
    } else {
      time_tracked(), time_contained(), time_contained(), time_tracked();
    }
    contained_ms.push_back(contained);
    tracked_ms.push_back(tracked);
    ratios.push_back(contained / tracked);
    std::printf("  round %d: in a namespace %.3f ms, without %.3f ms, %.2fx\n", round + 1, contained, tracked,
                ratios.back());
  }
  std::printf("spawn to first byte, median of %d rounds of %d runs: in a namespace %.3f ms, without %.3f ms, "
              "ratio %.2fx (rounds %.2fx to %.2fx); load average %s\n",
              rounds, runs, percentile(contained_ms, 0.5), percentile(tracked_ms, 0.5), percentile(ratios, 0.5),
              percentile(ratios, 0), percentile(ratios, 1), load_average().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "starts") {
    auto main_thread = std::make_shared<framework::HeadlessMainThread>();
    auto page = std::make_shared<CountingWebview>(main_thread);
    auto state = std::make_shared<tool_runtime::ToolRuntime>(tool_runtime::ToolEnvironment{});
    std::uint32_t channel_id = 0;
    auto start_tool = [&](platform::SpawnRequest request) {
      return tool_runtime::start_tool_process(
          state, tool_runtime::SpawnedTool{std::move(request), "bench", framework::Channel(page, ++channel_id)});
    };
    const int result = compare_starts(start_tool, *page, argc > 2 ? std::atoi(argv[2]) : 100,
                                      argc > 3 ? std::atoi(argv[3]) : 9);
    tool_runtime::end_all_tool_processes(*state);
    main_thread->stop();
    return result;
  }
  if (argc > 1 && std::string_view(argv[1]) == "stdin") {
    auto main_thread = std::make_shared<framework::HeadlessMainThread>();
    auto page = std::make_shared<CountingWebview>(main_thread);
    auto state = std::make_shared<tool_runtime::ToolRuntime>(tool_runtime::ToolEnvironment{});
    const int result = input_backlog(state, framework::Channel(page, 1));
    page->wait([](const PageCount& count) { return count.exited; });
    main_thread->stop();
    return result;
  }
  const int mib = argc > 1 ? std::atoi(argv[1]) : 256;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 200;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 9;
  auto main_thread = std::make_shared<framework::HeadlessMainThread>();
  auto page = std::make_shared<CountingWebview>(main_thread);
  auto state = std::make_shared<tool_runtime::ToolRuntime>(tool_runtime::ToolEnvironment{});
  std::uint32_t channel_id = 0;
  auto start_tool = [&](platform::SpawnRequest request) {
    return tool_runtime::start_tool_process(
        state, tool_runtime::SpawnedTool{std::move(request), "bench", framework::Channel(page, ++channel_id)});
  };

  // 1. Throughput and memory.
  const std::string size = std::to_string(mib) + "M";
  // Streams `stream_mib` MiB through a tool; the time in ms and the page's message count.
  auto stream_through_tool = [&](double& peak_mib, int stream_mib) {
    reset_peak();
    page->reset();
    const auto started = Clock::now();
    (void)start_tool(shell("head -c " + std::to_string(stream_mib) + "M /dev/zero"));
    const PageCount seen = page->wait([](const PageCount& count) { return count.exited; });
    const double ms = ms_since(started);
    peak_mib = status_mib("VmHWM");
    if (seen.data_bytes != std::uint64_t(stream_mib) << 20) {
      std::printf("the page got %llu bytes, not %d MiB\n", static_cast<unsigned long long>(seen.data_bytes), stream_mib);
      std::exit(1);
    }
    return std::pair(ms, seen.messages);
  };
  const double rss_before = status_mib("VmRSS");
  std::vector<double> cat_rates;
  std::vector<double> tool_rates;
  std::vector<double> ratios;
  // Processor time is less at the mercy of other load than the elapsed time: the program's own
  // (its readers, and the page's thread counting) plus head's, against sh, head and cat.
  std::vector<double> cat_cpu;
  std::vector<double> tool_cpu;
  double peak = 0;
  for (int round = 0; round < rounds; ++round) {
    // Each round runs A B B A (which side is A alternating), so that load that rises or falls
    // steadily through the round weighs on both sides alike; the round's rates are over both runs.
    double cat_ms = 0;
    double tool_ms = 0;
    double round_cat_cpu = 0;
    double round_tool_cpu = 0;
    std::uint64_t messages = 0;
    double round_peak = 0;
    const auto time_cat = [&] {
      const double children = cpu_seconds(RUSAGE_CHILDREN);
      cat_ms += run_to_end(shell("head -c " + size + " /dev/zero | cat > /dev/null"));
      round_cat_cpu += (cpu_seconds(RUSAGE_CHILDREN) - children) / 2;
    };
    const auto time_tool = [&] {
      const double children = cpu_seconds(RUSAGE_CHILDREN);
      const double own = cpu_seconds(RUSAGE_SELF);
      const auto [ms, seen] = stream_through_tool(round_peak, mib);
      tool_ms += ms;
      messages = seen;
      round_tool_cpu += (cpu_seconds(RUSAGE_SELF) - own + cpu_seconds(RUSAGE_CHILDREN) - children) / 2;
    };
    if (round % 2 == 0) {
      time_cat(), time_tool(), time_tool(), time_cat();
    } else {
      time_tool(), time_cat(), time_cat(), time_tool();
    }
    cat_cpu.push_back(round_cat_cpu);
    tool_cpu.push_back(round_tool_cpu);
    peak = std::max(peak, round_peak);
    cat_rates.push_back(2 * mib / (cat_ms / 1000));
    tool_rates.push_back(2 * mib / (tool_ms / 1000));
    ratios.push_back(cat_ms / tool_ms);
    std::printf("  round %d: tool processes %.0f MiB/s (%llu messages, %.2f s CPU), head|cat %.0f MiB/s (%.2f s CPU), "
                "%.2fx; peak RSS %.1f MiB\n",
                round + 1, tool_rates.back(), static_cast<unsigned long long>(messages), tool_cpu.back(),
                cat_rates.back(), cat_cpu.back(), ratios.back(), round_peak);
  }
  std::printf("stdout %d MiB, median of %d: tool processes %.0f MiB/s, head|cat %.0f MiB/s, ratio %.2fx "
              "(rounds %.2fx to %.2fx); CPU %.2f s vs %.2f s; RSS %.1f MiB before, peak %.1f MiB while streaming; "
              "load average %s\n",
              mib, rounds, percentile(tool_rates, 0.5), percentile(cat_rates, 0.5), percentile(ratios, 0.5),
              percentile(ratios, 0), percentile(ratios, 1), percentile(tool_cpu, 0.5), percentile(cat_cpu, 0.5),
              rss_before, peak, load_average().c_str());
  page->delay_us = 100;
  const int slow_mib = 64;
  double slow_peak = 0;
  const auto [slow_ms, slow_messages] = stream_through_tool(slow_peak, slow_mib);
  page->delay_us = 0;
  std::printf("stdout %d MiB to a page taking 100 us per message: %.0f MiB/s (%llu messages), peak RSS %.1f MiB "
              "(backlog bound %zu MiB)\n",
              slow_mib, slow_mib / (slow_ms / 1000), static_cast<unsigned long long>(slow_messages), slow_peak,
              framework::Channel::paced_backlog_bytes >> 20);

  // 2. Spawn to first byte.
  std::vector<double> tool_latency;
  std::vector<double> plain_latency;
  for (int i = 0; i < runs; ++i) {
    page->reset();
    auto started = Clock::now();
    (void)start_tool(platform::SpawnRequest{.program = "/bin/echo", .arguments = {"x"}});
    page->wait([](const PageCount& count) { return count.messages >= 1; });
    tool_latency.push_back(ms_since(started));
    page->wait([](const PageCount& count) { return count.exited; });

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
    const auto started = Clock::now();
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
  main_thread->stop();
  return 0;
}
