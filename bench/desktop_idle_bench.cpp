// The desktop program at rest against a bare WebKitGTK window (bench/bare_webview.cpp) showing
// the program's own page (assets/index.html), on a display with a window manager:
//   desktop_idle_bench <program> <fixture driver> <bare_webview> <assets folder>
//                      [cpu list] [heartbeat rounds] [seconds] [idle rounds]
// 1. The heartbeat's round trip as the page sees it: the desktop driver's fixture page calls
//    `heartbeat` `rounds` times one after the other (through the command bridge, as the
//    front end does) and reports each time; three batches, p50 and p99 of each.
// 2. At rest: each side started in turn (`idle rounds` times, interleaved, on the same CPUs),
//    left alone for 10 s once its window is viewable, then for `seconds` seconds its wake-ups
//    (voluntary context switches of every thread) are counted for the main process and for
//    the whole tree (the engine's web and network processes included); at the end the PSS and
//    RSS (/proc/<pid>/smaps_rollup) of the main process and of the tree. Medians with the
//    lowest and highest, the ratios of the medians. Two bare windows: one that only shows the
//    page (whose script then does nothing: it finds no host), and one that also does the
//    page's work the least way (bare_webview --host: the page's commands, its heartbeat every
//    3 s among them, answered through a custom scheme as the program's bridge does). The last
//    start of the program lists its main process's threads; the freeze watchdog runs on the
//    main thread, woken on a 5-second period.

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

struct Side {
  std::string name;
  std::vector<std::string> args;
  std::string title;
  std::string role;  // empty: any
};

struct AtRest {
  double main_per_minute = 0;
  double tree_per_minute = 0;
  bench::Memory main_memory;
  bench::Memory tree_memory;
  std::map<pid_t, ThreadCounts> threads;  // of the main process, second by second
  bool shown = false;
};

AtRest at_rest(bench::Display& display, const Side& side, int seconds) {
  AtRest result;
  bench::Started started = bench::start_program(side.args, false);
  std::set<pid_t> seen;
  const auto until = Clock::now() + 60s;
  while (!(result.shown = display.find_viewable(side.title, side.role).has_value()) && Clock::now() < until) {
    display.wait_for_change(25ms);
  }
  std::this_thread::sleep_for(10s);
  auto tree = bench::process_tree(started.pid);
  seen.insert(tree.begin(), tree.end());
  const auto tree_before = bench::switches_of(tree);
  const auto main_before = bench::switches_of({started.pid});
  const std::filesystem::path tasks = "/proc/" + std::to_string(started.pid) + "/task";
  for (int second = 0; second <= seconds; ++second) {
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
      const pid_t tid = static_cast<pid_t>(std::atoi(task.path().filename().c_str()));
      const auto count = bench::switches_of_task(task.path());
      if (!count) continue;
      auto& thread = result.threads[tid];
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
  const auto main_after = bench::switches_of({started.pid});
  tree = bench::process_tree(started.pid);
  seen.insert(tree.begin(), tree.end());
  const auto tree_after = bench::switches_of(tree);
  result.main_per_minute = static_cast<double>(bench::switches_between(main_before, main_after)) * 60.0 / seconds;
  result.tree_per_minute = static_cast<double>(bench::switches_between(tree_before, tree_after)) * 60.0 / seconds;
  result.main_memory = bench::memory_of(started.pid);
  result.tree_memory = bench::memory_of(tree);
  bench::end_program(started, seen);
  std::this_thread::sleep_for(300ms);
  return result;
}

void list_threads(const AtRest& rest, const std::string& own_name, int seconds) {
  std::printf("the program's main process, thread by thread (wake-ups per minute, last start):\n");
  for (const auto& [tid, thread] : rest.threads) {
    long sum = 0;
    for (const long n : thread.per_second) sum += n;
    if (sum == 0) continue;
    const bool periodic = thread.name == own_name && on_five_second_period(thread.per_second);
    std::printf("  thread %d %-16s %7.1f%s\n", tid, thread.name.c_str(), static_cast<double>(sum) * 60.0 / seconds,
                periodic ? "   <- wakes only on a 5 s period" : "");
  }
}

// "median (lowest-highest)" of the values.
std::string spread(std::vector<double> values, const char* format) {
  if (values.empty()) return "-";
  std::sort(values.begin(), values.end());
  char text[96];
  std::snprintf(text, sizeof text, format, bench::median(values), values.front(), values.back());
  return text;
}

// The program against the bare window (the ratio and its goal) and the hosting bare window.
void print_row(const char* what, const std::vector<double>& program, const std::vector<double>& bare,
               const std::vector<double>& hosted, double goal, const char* format) {
  const auto ratio_to = [&](const std::vector<double>& peer) {
    return bench::median(peer) > 0 ? bench::median(program) / bench::median(peer) : 0;
  };
  const double ratio = ratio_to(bare);
  std::printf("%-34s %-24s %-24s %-24s %6.2fx %6.2fx", what, spread(program, format).c_str(), spread(bare, format).c_str(),
              spread(hosted, format).c_str(), ratio, ratio_to(hosted));
  if (goal > 0) std::printf("  goal <= %.1fx: %s", goal, ratio <= goal ? "met" : "NOT met");
  std::printf("\n");
}

void idle_comparison(const std::vector<std::string>& pin, const std::string& program, const std::string& bare,
                     const std::string& assets, int seconds, int rounds) {
  bench::Display display;
  if (!display.opened()) {
    std::puts("at rest: no display");
    return;
  }
  const auto pinned = [&](std::vector<std::string> args) {
    args.insert(args.begin(), pin.begin(), pin.end());
    return args;
  };
  const std::vector<Side> sides{
      {"program", pinned({program}), "Yeru", "main"},
      {"bare window", pinned({bare, assets + "/index.html", "bare-main", "1200x760", "--show-when-loaded"}),
       "bare-main", ""},
      {"bare --host", pinned({bare, assets + "/index.html", "bare-main", "1200x760", "--host"}), "bare-main", ""},
  };
  std::vector<std::vector<AtRest>> results(sides.size());
  for (int round = 1; round <= rounds; ++round) {
    for (std::size_t i = 0; i < sides.size(); ++i) {
      results[i].push_back(at_rest(display, sides[i], seconds));
      const auto& rest = results[i].back();
      std::printf("round %d, %-11s: %swake-ups/min main %.0f, tree %.0f; PSS main %.1f MiB, tree %.1f MiB;"
                  " RSS main %.1f MiB, tree %.1f MiB\n",
                  round, sides[i].name.c_str(), rest.shown ? "" : "(window never seen) ", rest.main_per_minute,
                  rest.tree_per_minute, rest.main_memory.pss_kib / 1024.0, rest.tree_memory.pss_kib / 1024.0,
                  rest.main_memory.rss_kib / 1024.0, rest.tree_memory.rss_kib / 1024.0);
      std::fflush(stdout);
    }
  }
  // One row: the picked value of every start of each side.
  const auto row = [&](const char* what, double (*pick)(const AtRest&), double goal, const char* format) {
    std::vector<std::vector<double>> columns(results.size());
    for (std::size_t side = 0; side < results.size(); ++side) {
      for (const auto& rest : results[side]) columns[side].push_back(pick(rest));
    }
    print_row(what, columns[0], columns[1], columns[2], goal, format);
  };
  std::printf("\nat rest, 10 s after the window shows, over %d s; medians (lowest-highest) of %d starts each:\n",
              seconds, rounds);
  std::printf("%-34s %-24s %-24s %-24s %7s %7s\n", "", "program", "bare window", "bare --host", "ratio", "to host");
  const char* per_minute = "%.0f (%.0f-%.0f)";
  const char* mib = "%.1f (%.1f-%.1f) MiB";
  row("wake-ups per minute, main process", [](const AtRest& r) { return r.main_per_minute; }, 2.0, per_minute);
  row("wake-ups per minute, tree", [](const AtRest& r) { return r.tree_per_minute; }, 2.0, per_minute);
  row("PSS, main process", [](const AtRest& r) { return r.main_memory.pss_kib / 1024.0; }, 0, mib);
  row("PSS, tree", [](const AtRest& r) { return r.tree_memory.pss_kib / 1024.0; }, 1.0, mib);
  row("RSS, main process", [](const AtRest& r) { return r.main_memory.rss_kib / 1024.0; }, 0, mib);
  row("RSS, tree (shared counted again)", [](const AtRest& r) { return r.tree_memory.rss_kib / 1024.0; }, 0, mib);
  if (!results[0].empty()) {
    list_threads(results[0].back(), std::filesystem::path(program).filename().string().substr(0, 15), seconds);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fputs("usage: desktop_idle_bench <program> <fixture driver> <bare_webview> <assets folder> [cpu list]"
               " [heartbeat rounds] [seconds] [idle rounds]\n",
               stderr);
    return 2;
  }
  std::vector<std::string> pin;
  if (argc > 5) pin = {"taskset", "-c", argv[5]};
  const int rounds = argc > 6 ? std::atoi(argv[6]) : 1000;
  const int seconds = argc > 7 ? std::atoi(argv[7]) : 40;
  const int idle_rounds = argc > 8 ? std::atoi(argv[8]) : 3;
  const bench::PrivateHome home;
  if (!home.made()) return 1;
  if (rounds > 0) heartbeat_round_trips(pin, argv[2], rounds);
  idle_comparison(pin, argv[1], argv[3], argv[4], seconds, idle_rounds);
  return 0;
}
