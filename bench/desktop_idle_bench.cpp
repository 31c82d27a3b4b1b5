// The desktop program at rest, on a display with a window manager:
//   desktop_idle_bench <program> <fixture driver> [cpu list] [rounds] [seconds]
// 1. The heartbeat's round trip as the page sees it: the desktop driver's fixture page calls
//    `heartbeat` `rounds` times one after the other (through the command bridge, as the
//    front end does) and reports each time; three batches, p50 and p99 of each.
// 2. Idle wake-ups: the program with its main window shown and its page beating, left alone
//    for 10 s, then every thread's context switches (voluntary and not) counted each second
//    for `seconds` seconds from /proc/<pid>/task/*/status. The freeze watchdog's timer thread is
//    the program's own (unnamed, so it carries the program's name; the engine names its
//    threads) that wakes only on a 5-second period; every thread is listed.

#include "desktop_probe.hpp"

#include <cstring>
#include <filesystem>

namespace {

using namespace std::chrono_literals;
using bench::Clock;

std::vector<double> numbers_in_brackets(const std::string& line) {
  std::vector<double> values;
  const auto open = line.find('[');
  const auto close = line.find(']', open);
  if (open == std::string::npos || close == std::string::npos) return values;
  const std::string list = line.substr(open + 1, close - open - 1);
  const char* at = list.c_str();
  while (*at != '\0') {
    char* end = nullptr;
    const double value = std::strtod(at, &end);
    if (end == at) break;
    values.push_back(value);
    at = end;
    while (*at == ',' || *at == ' ') ++at;
  }
  return values;
}

void heartbeat_round_trips(const std::vector<std::string>& pin, const std::string& fixture, int rounds) {
  auto args = pin;
  args.push_back(fixture);
  bench::Started driver = bench::start_program(args, true);
  if (!bench::wait_for_line(driver, "fixture:page-loaded", 60s)) {
    std::puts("heartbeat: the fixture page did not load");
    bench::end_program(driver);
    return;
  }
  std::vector<double> p50s;
  std::vector<double> p99s;
  for (int batch = 1; batch <= 3; ++batch) {
    bench::send_line(driver, R"({"emit": "fixture:behave", "payload": {"heartbeat_rounds": )" + std::to_string(rounds) +
                                 "}}");
    const auto line = bench::wait_for_line(driver, "fixture:measured", 120s);
    const auto times = line ? numbers_in_brackets(*line) : std::vector<double>{};
    if (times.empty()) {
      std::puts("heartbeat: no times came back");
      break;
    }
    p50s.push_back(bench::percentile(times, 0.5));
    p99s.push_back(bench::percentile(times, 0.99));
    double sum = 0;
    for (const double time : times) sum += time;
    std::printf("heartbeat batch %d: %zu calls, p50 %.2f ms, p99 %.2f ms, max %.2f ms, mean %.3f ms\n", batch,
                times.size(), p50s.back(), p99s.back(), bench::percentile(times, 1.0),
                sum / static_cast<double>(times.size()));
  }
  if (!p50s.empty()) {
    std::printf("heartbeat round trip from the page (median of the batches): p50 %.2f ms, p99 %.2f ms"
                " (the page's clock counts whole milliseconds)\n",
                bench::median(p50s), bench::median(p99s));
  }
  const auto tree = bench::process_tree(driver.pid);
  bench::end_program(driver, std::set<pid_t>(tree.begin(), tree.end()));
}

struct ThreadCounts {
  std::string name;
  std::vector<long> per_second;  // switches in each second
  long last = -1;
};

std::optional<long> switches_of(const std::filesystem::path& task) {
  std::ifstream status(task / "status");
  long total = 0;
  bool found = false;
  for (std::string line; std::getline(status, line);) {
    for (const char* field : {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"}) {
      if (line.rfind(field, 0) == 0) {
        total += std::atol(line.c_str() + std::strlen(field));
        found = true;
      }
    }
  }
  if (!found) return std::nullopt;
  return total;
}

std::string name_of(const std::filesystem::path& task) {
  std::ifstream comm(task / "comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// Whether every second with a wake-up falls on one phase of a 5-second period (or the second
// after it, for ticks at a second's edge), and the period was kept most of the time.
bool on_five_second_period(const std::vector<long>& per_second) {
  std::size_t active = 0;
  for (int phase = 0; phase < 5; ++phase) {
    bool only_there = true;
    active = 0;
    for (std::size_t i = 0; i < per_second.size(); ++i) {
      if (per_second[i] == 0) continue;
      ++active;
      const int at = static_cast<int>(i % 5);
      if (at != phase && at != (phase + 1) % 5) only_there = false;
    }
    if (only_there && active > 0 && active * 5 >= per_second.size() * 8 / 10) return true;
  }
  return false;
}

void idle_wake_ups(const std::vector<std::string>& pin, const std::string& program, int seconds) {
  const std::string own_name = std::filesystem::path(program).filename().string().substr(0, 15);
  bench::Display display;
  auto args = pin;
  args.push_back(program);
  bench::Started started = bench::start_program(args, false);
  const auto until = Clock::now() + 60s;
  while (!display.find_viewable("Yeru", "main") && Clock::now() < until) display.wait_for_change(25ms);
  std::this_thread::sleep_for(10s);
  const std::filesystem::path tasks = "/proc/" + std::to_string(started.pid) + "/task";
  std::map<pid_t, ThreadCounts> threads;
  for (int second = 0; second <= seconds; ++second) {
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
      const pid_t tid = static_cast<pid_t>(std::atoi(task.path().filename().c_str()));
      const auto count = switches_of(task.path());
      if (!count) continue;
      auto& thread = threads[tid];
      if (thread.last < 0) {
        thread.name = name_of(task.path());
        thread.per_second.assign(static_cast<std::size_t>(second), 0);
      } else {
        thread.per_second.push_back(*count - thread.last);
      }
      thread.last = *count;
    }
    if (second < seconds) std::this_thread::sleep_for(1s);
  }
  long total = 0;
  std::printf("idle wake-ups over %d s of the program's own process (per minute):\n", seconds);
  std::optional<double> watchdog;
  for (const auto& [tid, thread] : threads) {
    long sum = 0;
    for (const long n : thread.per_second) sum += n;
    total += sum;
    if (sum == 0) continue;
    const double per_minute = static_cast<double>(sum) * 60.0 / seconds;
    const bool periodic = thread.name == own_name && on_five_second_period(thread.per_second);
    if (periodic) watchdog = per_minute;
    std::printf("  thread %d %-16s %7.1f%s\n", tid, thread.name.c_str(), per_minute,
                periodic ? "   <- wakes only on a 5 s period: the freeze watchdog's timer thread" : "");
  }
  std::printf("  all threads %.1f per minute\n", static_cast<double>(total) * 60.0 / seconds);
  if (watchdog) {
    std::printf("freeze watchdog's thread: %.1f wake-ups per minute, goal <= 60: %s\n", *watchdog,
                *watchdog <= 60 ? "met" : "NOT met");
  } else {
    std::puts("freeze watchdog's thread: no thread woke on a 5 s period only (see the list)");
  }
  const auto tree = bench::process_tree(started.pid);
  bench::end_program(started, std::set<pid_t>(tree.begin(), tree.end()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: desktop_idle_bench <program> <fixture driver> [cpu list] [rounds] [seconds]\n", stderr);
    return 2;
  }
  std::vector<std::string> pin;
  if (argc > 3) pin = {"taskset", "-c", argv[3]};
  const int rounds = argc > 4 ? std::atoi(argv[4]) : 1000;
  const int seconds = argc > 5 ? std::atoi(argv[5]) : 60;
  const bench::PrivateHome home;
  if (!home.made()) return 1;
  heartbeat_round_trips(pin, argv[2], rounds);
  idle_wake_ups(pin, argv[1], seconds);
  return 0;
}
