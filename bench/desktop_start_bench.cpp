// Start-up of the desktop program against a bare WebKitGTK window (bench/bare_webview.cpp),
// side by side in one run, runs interleaved, every program on the same CPUs:
//   desktop_start_bench <program> <fixture driver> <bare_webview> <assets folder> <runs> [cpu list]
// (bench/desktop_start_bench.sh runs it on a private X server with openbox). Times are from
// just before the program is started:
//   shown    the window is viewable: mapped with its frame, as the X server and the window
//            manager report it to another client (checked on every change of the root
//            window's children, and every 25 ms);
//   painted  the page's own pixels are on screen: the splash's square colour, #2F6F5E, at a
//            point left of the window's centre (read from the X server every 2 ms).
// Both sides of a comparison are measured by the same rule. The splash is compared with the
// bare window showing the same page (assets/splash.html) at once; the main window, which the
// page reveals, with the bare window showing assets/index.html when its load has finished.
// The program's main page reveals the main window, which closes the splash, often before the
// splash's page is painted (the splash then never shows); its painting is also timed with the
// desktop driver's fixture page told to withhold the reveal (the same start-up; the splash
// stays until the 8 s fallback). The run counts how often a normal start showed the splash
// and how often its page was seen on screen.
// Each comparison prints the ratio of the medians and the median of the ratios of the runs made
// one after the other (they shared the machine's load); a goal is met when both are within it.
// Memory is summed over the program's process tree (the engine's web and network processes
// included), for at least 6 s and until 2 s after the last window was seen: the peak of the
// resident sizes (statm, every 20 ms), the peak of the proportional sizes (PSS, from
// smaps_rollup, every 100 ms: shared pages are divided among the processes that map them,
// so the tree's libraries count once), and both at the end of the run, once settled.

#include "desktop_probe.hpp"

#include <cmath>

namespace {

using namespace std::chrono_literals;
using bench::Clock;

constexpr unsigned long square_colour = 0x2F6F5E;

struct Target {
  std::string title;
  std::string role;  // empty: any
  bool painted = false;
  std::optional<double> shown_ms;
  std::optional<double> painted_ms;
  std::optional<Window> window;
  bool gone = false;  // closed before its pixels were seen
};

Target watch(std::string title, std::string role, bool painted) {
  Target target;
  target.title = std::move(title);
  target.role = std::move(role);
  target.painted = painted;
  return target;
}

struct RunResult {
  std::vector<Target> targets;
  double peak_mib = 0;      // RSS
  double peak_pss_mib = 0;
  bench::Memory settled;    // at the end of the run
};

bool close_to(unsigned long pixel, unsigned long colour) {
  for (int shift : {0, 8, 16}) {
    const long a = static_cast<long>((pixel >> shift) & 0xFF);
    const long b = static_cast<long>((colour >> shift) & 0xFF);
    if (std::labs(a - b) > 6) return false;
  }
  return true;
}

void check_painted(bench::Display& display, Target& target, double at_ms) {
  const auto size = display.size(*target.window);
  const auto pixel = size ? display.pixel(*target.window, size->first / 2 - 40, size->second / 2) : std::nullopt;
  if (!pixel) {
    target.gone = true;
    return;
  }
  if (close_to(*pixel, square_colour)) target.painted_ms = at_ms;
}

RunResult run_once(bench::Display& display, const std::vector<std::string>& args, std::vector<Target> targets) {
  const auto start = Clock::now();
  bench::Started started = bench::start_program(args, false);
  std::set<pid_t> seen;
  std::vector<pid_t> tree;
  long peak_kib = 0;
  long peak_pss_kib = 0;
  auto next_sample = start;
  auto next_pss = start;
  auto next_tree = start;
  auto next_search = start;
  std::optional<Clock::time_point> all_seen;
  while (started.pid > 0) {
    auto now = Clock::now();
    if (now >= next_tree) {
      tree = bench::process_tree(started.pid);
      seen.insert(tree.begin(), tree.end());
      next_tree = now + 200ms;
    }
    if (now >= next_sample) {
      long kib = 0;
      for (const pid_t pid : tree) kib += bench::resident_kib(pid);
      peak_kib = std::max(peak_kib, kib);
      next_sample = now + 20ms;
    }
    if (now >= next_pss) {
      peak_pss_kib = std::max(peak_pss_kib, bench::memory_of(tree).pss_kib);
      next_pss = now + 100ms;
    }
    const bool changed = display.wait_for_change(2ms);
    now = Clock::now();
    const double at = bench::ms_between(start, now);
    const bool search = changed || now >= next_search;
    if (search) next_search = now + 25ms;
    bool pending = false;
    for (auto& target : targets) {
      if (!target.shown_ms && search) {
        if (const auto window = display.find_viewable(target.title, target.role)) {
          target.shown_ms = at;
          target.window = window;
        }
      }
      if (target.shown_ms && target.painted && !target.painted_ms && !target.gone) check_painted(display, target, at);
      if (!target.shown_ms || (target.painted && !target.painted_ms && !target.gone)) pending = true;
    }
    if (!pending && !all_seen) all_seen = now;
    if (all_seen && now >= std::max(start + 6s, *all_seen + 2s)) break;
    if (now >= start + 30s) break;
  }
  const auto settled = bench::memory_of(bench::process_tree(started.pid));
  bench::end_program(started, seen);
  // The engine's processes of the last start must be gone, and the X server idle, before
  // the next one.
  std::this_thread::sleep_for(300ms);
  return RunResult{std::move(targets), static_cast<double>(peak_kib) / 1024.0, static_cast<double>(peak_pss_kib) / 1024.0,
                   settled};
}

struct Variant {
  std::string name;
  std::vector<std::string> args;
  std::vector<Target> targets;
  std::vector<RunResult> results;
};

// One time per run (none where the window or its pixels were not seen).
using PerRun = std::vector<std::optional<double>>;

PerRun collect(const Variant& variant, std::size_t target, bool painted) {
  PerRun values;
  for (const auto& result : variant.results) {
    values.push_back(painted ? result.targets[target].painted_ms : result.targets[target].shown_ms);
  }
  return values;
}

std::vector<double> seen(const PerRun& values) {
  std::vector<double> present;
  for (const auto& value : values) {
    if (value) present.push_back(*value);
  }
  return present;
}

std::vector<double> peaks(const Variant& variant) {
  std::vector<double> values;
  for (const auto& result : variant.results) values.push_back(result.peak_mib);
  return values;
}

std::vector<double> pss_peaks(const Variant& variant) {
  std::vector<double> values;
  for (const auto& result : variant.results) values.push_back(result.peak_pss_mib);
  return values;
}

std::vector<double> settled_pss(const Variant& variant) {
  std::vector<double> values;
  for (const auto& result : variant.results) values.push_back(static_cast<double>(result.settled.pss_kib) / 1024.0);
  return values;
}

std::vector<double> settled_rss(const Variant& variant) {
  std::vector<double> values;
  for (const auto& result : variant.results) values.push_back(static_cast<double>(result.settled.rss_kib) / 1024.0);
  return values;
}

// "median (lowest-highest)".
std::string spread(std::vector<double> values) {
  if (values.empty()) return "-";
  std::sort(values.begin(), values.end());
  char text[64];
  std::snprintf(text, sizeof text, "%.1f (%.1f-%.1f)", bench::median(values), values.front(), values.back());
  return text;
}

void print_memory_row(const char* what, const std::vector<std::vector<double>>& columns) {
  std::printf("%-28s", what);
  for (const auto& column : columns) std::printf(" %-22s", spread(column).c_str());
  std::printf("\n");
}

// The ratio of the medians, and the median of the ratios of the runs made one after the
// other (which shared the machine's load at that moment).
void print_row(const char* what, const PerRun& program, const PerRun& bare, double goal) {
  const auto program_seen = seen(program);
  const auto bare_seen = seen(bare);
  if (program_seen.empty() || bare_seen.empty()) {
    std::printf("%-30s %10s %10s %8s %8s  (never seen)\n", what, "-", "-", "-", "-");
    return;
  }
  std::vector<double> paired;
  for (std::size_t i = 0; i < std::min(program.size(), bare.size()); ++i) {
    if (program[i] && bare[i]) paired.push_back(*program[i] / *bare[i]);
  }
  const double ratio = bench::median(program_seen) / bench::median(bare_seen);
  const double paired_ratio = bench::median(paired);
  std::printf("%-30s %7.0f ms %7.0f ms %7.2fx %7.2fx  goal <= %.1fx: %s  (n=%zu/%zu)\n", what,
              bench::median(program_seen), bench::median(bare_seen), ratio, paired_ratio, goal,
              ratio <= goal && paired_ratio <= goal ? "met" : "NOT met", program_seen.size(), bare_seen.size());
}

std::string joined(const std::vector<double>& values) {
  std::string text;
  for (const double value : values) text += (text.empty() ? "" : " ") + std::to_string(static_cast<long>(std::lround(value)));
  return text;
}

std::string cell(const std::optional<double>& ms) {
  return ms ? std::to_string(std::lround(*ms)) + " ms" : std::string("-");
}

// Tells the fixture page, once, to withhold the reveal in every later start (it keeps the
// setting in the page's storage in this home).
bool withhold_reveal(const std::string& fixture) {
  bench::Started started = bench::start_program({fixture}, true);
  const bool loaded = bench::wait_for_line(started, "fixture:page-loaded", 30s).has_value();
  if (loaded) bench::send_line(started, R"({"emit": "fixture:behave", "payload": {"reveal": "withheld"}})");
  const bool taken = loaded && bench::wait_for_line(started, "fixture:behaving", 10s).has_value();
  const auto tree = bench::process_tree(started.pid);
  bench::end_program(started, std::set<pid_t>(tree.begin(), tree.end()));
  return taken;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fputs("usage: desktop_start_bench <program> <fixture driver> <bare_webview> <assets folder> <runs> [cpu list]\n",
               stderr);
    return 2;
  }
  const std::string program = argv[1];
  const std::string fixture = argv[2];
  const std::string bare = argv[3];
  const std::string assets = argv[4];
  const int runs = std::atoi(argv[5]);
  std::vector<std::string> pin;
  if (argc > 6) pin = {"taskset", "-c", argv[6]};
  bench::Display display;
  if (!display.opened()) {
    std::fputs("desktop_start_bench: no display\n", stderr);
    return 2;
  }
  const bench::PrivateHome home;
  if (!home.made()) return 1;
  const auto pinned = [&](std::vector<std::string> args) {
    args.insert(args.begin(), pin.begin(), pin.end());
    return args;
  };
  std::vector<Variant> variants{
      {"bare window, splash page shown at once",
       pinned({bare, assets + "/splash.html", "bare-splash", "160x160"}),
       {watch("bare-splash", "", true)},
       {}},
      {"program",
       pinned({program}),
       {watch("Yeru", "splash", true), watch("Yeru", "main", false)},
       {}},
      {"bare window, index page shown when loaded",
       pinned({bare, assets + "/index.html", "bare-main", "1200x760", "--show-when-loaded"}),
       {watch("bare-main", "", false)},
       {}},
      {"program --minimized (no splash)", pinned({program, "--minimized"}), {}, {}},
      {"fixture page withholding the reveal", pinned({fixture}), {watch("Yeru", "splash", true)}, {}},
  };
  if (!withhold_reveal(fixture)) {
    std::fputs("desktop_start_bench: the fixture page did not take the setting\n", stderr);
    return 1;
  }
  // One start of each first, not counted: the engine's caches and the home's folders.
  for (auto& variant : variants) (void)run_once(display, variant.args, variant.targets);
  for (int run = 1; run <= runs; ++run) {
    for (auto& variant : variants) variant.results.push_back(run_once(display, variant.args, variant.targets));
    const auto& bare_splash = variants[0].results.back().targets[0];
    const auto& splash = variants[1].results.back().targets[0];
    const auto& main_window = variants[1].results.back().targets[1];
    const auto& bare_main = variants[2].results.back().targets[0];
    const auto& kept_splash = variants[4].results.back().targets[0];
    std::printf("run %d: splash shown %s / bare %s, painted %s (reveal withheld: %s) / bare %s; main window shown %s /"
                " bare %s\n",
                run, cell(splash.shown_ms).c_str(), cell(bare_splash.shown_ms).c_str(), cell(splash.painted_ms).c_str(),
                cell(kept_splash.painted_ms).c_str(), cell(bare_splash.painted_ms).c_str(),
                cell(main_window.shown_ms).c_str(), cell(bare_main.shown_ms).c_str());
    std::fflush(stdout);
  }

  std::printf("\nmedians of %d runs (program vs bare WebKitGTK window):\n", runs);
  std::printf("%-30s %10s %10s %8s %8s\n", "", "program", "bare", "ratio", "paired");
  print_row("start -> splash shown", collect(variants[1], 0, false), collect(variants[0], 0, false), 1.0);
  print_row("start -> splash painted", collect(variants[1], 0, true), collect(variants[0], 0, true), 1.0);
  print_row("  the same, reveal withheld", collect(variants[4], 0, true), collect(variants[0], 0, true), 1.0);
  print_row("start -> main window shown", collect(variants[1], 1, false), collect(variants[2], 0, false), 1.0);
  int splash_shown = 0;
  int splash_seen_painted = 0;
  for (const auto& result : variants[1].results) {
    splash_shown += result.targets[0].shown_ms ? 1 : 0;
    splash_seen_painted += result.targets[0].painted_ms ? 1 : 0;
  }
  std::printf("the splash in a normal start: shown in %d of %d runs, its page seen on screen in %d (shown without"
              " its page seen: %d)\n",
              splash_shown, runs, splash_seen_painted, splash_shown - splash_seen_painted);
  std::printf("\nmemory of the process tree in MiB, medians (lowest-highest) of %d runs:\n", runs);
  std::printf("%-28s %-22s %-22s %-22s %-22s\n", "", "program with splash", "program --minimized", "bare, index page",
              "bare, splash page");
  const std::vector<const Variant*> columns{&variants[1], &variants[3], &variants[2], &variants[0]};
  const auto each = [&](std::vector<double> (*pick)(const Variant&)) {
    std::vector<std::vector<double>> values;
    for (const auto* variant : columns) values.push_back(pick(*variant));
    return values;
  };
  print_memory_row("PSS peak", each(&pss_peaks));
  print_memory_row("PSS settled (end of run)", each(&settled_pss));
  print_memory_row("RSS peak (shared counted again)", each(&peaks));
  print_memory_row("RSS settled", each(&settled_rss));
  const double bare_peak = bench::median(pss_peaks(variants[2]));
  const double bare_settled = bench::median(settled_pss(variants[2]));
  const double peak_ratio = bench::median(pss_peaks(variants[1])) / bare_peak;
  const double settled_ratio = bench::median(settled_pss(variants[1])) / bare_settled;
  std::printf("program with splash / bare window (index page): PSS peak %.2fx (goal <= 1.1x: %s), settled %.2fx"
              " (goal <= 1.0x: %s); with splash - without: PSS settled %+.1f MiB, peak %+.1f MiB\n",
              peak_ratio, peak_ratio <= 1.1 ? "met" : "NOT met", settled_ratio, settled_ratio <= 1.0 ? "met" : "NOT met",
              bench::median(settled_pss(variants[1])) - bench::median(settled_pss(variants[3])),
              bench::median(pss_peaks(variants[1])) - bench::median(pss_peaks(variants[3])));
  std::printf("raw PSS peaks with splash: %s\nraw PSS peaks without:     %s\n", joined(pss_peaks(variants[1])).c_str(),
              joined(pss_peaks(variants[3])).c_str());
  return 0;
}
