// What the dispatcher adds to a call, against the same work done without it, in alternating
// rounds on the same CPU:
//   synchronous command   a call handed over as the bridge hands it (resolver, call, the
//                         invoke handler, name lookup, the handler reading two arguments,
//                         maybe reaching its managed state, and answering, the answer's text
//                         to the sink), against the handler's work called directly (the same
//                         arguments read the same way, the same state lookup, the same answer
//                         built, written as text and handed to the same sink): a text answer
//                         with no state reached, the same with the state, and a record of two
//                         members with the state; every name longer than a string keeps inline
//   asynchronous hand-off dispatch until the task has answered on a runtime thread, against
//                         the same task spawned on the runtime directly
// and, alone, the state lookup and the name lookup. Figures are nanoseconds per call, median
// [lowest-highest round]; ours/peer is the ratio of times (above 1: what the dispatcher
// costs), median [range of the per-round ratios]; "added" is the difference of the medians.
//   taskset -c 3 build/bench/dispatch_bench [ROUNDS]
//   build/bench/dispatch_bench calls COUNT     (the synchronous call alone, for a profiler)

#include "core/json_limits.hpp"
#include "framework/command_call.hpp"
#include "framework/headless/headless_backend.hpp"
#include "paired_rounds.hpp"
#include "shell/dispatcher.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace yeru;
using namespace yeru::framework;
using namespace yeru::shell;
using yeru::bench::Spread;
using yeru::bench::spread_of;

// The answers' text lengths, so that no side's work can be left out.
std::size_t g_answered_bytes = 0;
std::atomic<int> g_async_answers{0};

void take_answer(Answer answer) {
  if (const auto* json = std::get_if<JsonAnswer>(&answer)) g_answered_bytes += json->text.size();
}

void count_async_answer(Answer) { g_async_answers.fetch_add(1, std::memory_order_release); }

// The managed state the commands reach, as most commands reach theirs.
struct WalkLimits {
  std::uint32_t max_depth = 64;
};

// The two kinds of small answer most synchronous commands give: a text (a path, a value) and
// a small record; the text once with no state reached.
Result<Json> text_work(const CommandArgs& args, const App&) {
  auto path = TRY(read_arg<std::string>(args, "path"));
  const auto depth = TRY(read_arg<std::optional<std::uint32_t>>(args, "maxDepth"));
  if (depth.value_or(0) > 64) return Error{"too deep"};
  return Json(std::move(path));
}

Result<Json> path_work(const CommandArgs& args, const App& app) {
  auto path = TRY(read_arg<std::string>(args, "path"));
  const auto depth = TRY(read_arg<std::optional<std::uint32_t>>(args, "maxDepth"));
  if (depth.value_or(0) > app.state<WalkLimits>().max_depth) return Error{"too deep"};
  return Json(std::move(path));
}

Result<Json> record_work(const CommandArgs& args, const App& app) {
  auto path = TRY(read_arg<std::string>(args, "path"));
  const auto depth = TRY(read_arg<std::optional<std::uint32_t>>(args, "maxDepth"));
  return Json{{"path", std::move(path)}, {"maxDepth", std::min(depth.value_or(0), app.state<WalkLimits>().max_depth)}};
}

CommandResult text_answer(CommandCall& call) { return TRY(text_work(call.args, call.app)); }
CommandResult path_answer(CommandCall& call) { return TRY(path_work(call.args, call.app)); }
CommandResult record_answer(CommandCall& call) { return TRY(record_work(call.args, call.app)); }
CommandResult async_answer(CommandCall&) { return nullptr; }

// The same work with no dispatcher: the answer written as the resolver writes it.
void answer_directly(Result<Json> (*work)(const CommandArgs&, const App&), const CommandArgs& args, const App& app) {
  auto answer = work(args, app);
  if (!answer) std::abort();
  take_answer(JsonAnswer{dump_json_to_send(*answer).value()});
}

// A table of realistic size, so that the lookup is not a one-entry special case.
std::vector<CommandEntry> bench_table() {
  static std::vector<std::string> names;
  if (names.empty()) {
    for (int i = 0; i < 100; ++i) names.push_back("filler_command_" + std::to_string(i));
  }
  std::vector<CommandEntry> table;
  for (const auto& name : names) table.push_back({name, CommandMode::sync, &path_answer});
  table.push_back({"canonicalize_path", CommandMode::sync, &path_answer});
  table.push_back({"resolve_link_target", CommandMode::sync, &text_answer});
  table.push_back({"stat_entry", CommandMode::sync, &record_answer});
  table.push_back({"list_dir", CommandMode::async, &async_answer});
  return table;
}

struct BenchApp {
  BenchApp() : backend(HeadlessBackend::create()), app(App::create(backend)) {
    (void)app.manage(std::make_shared<WalkLimits>());
  }
  ~BenchApp() {
    app.shutdown();
    backend->stop();
  }
  std::shared_ptr<HeadlessBackend> backend;
  App app;
};

// The bridge's last step for a call whose checks passed: the resolver, the call with the
// arguments moved in, the program's invoke handler, and what the command left moved back out
// (the bridge frees it; here it is the next call's arguments).
void dispatch_as_bridge(const App& app, const InvokeHandler& handler, const std::string& command, Json& args,
                        Resolver::Sink sink = &take_answer) {
  const Resolver resolver = make_resolver(command, std::move(sink));
  CommandCall call{CommandArgs{command, std::move(args)}, app, nullptr, resolver, 0};
  invoke_command(handler, call, command, resolver);
  args = std::move(std::get<Json>(call.args.body));
}

constexpr int calls_per_batch = 20000;

double nanoseconds_per_call(const std::function<void()>& call) {
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < calls_per_batch; ++i) call();
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - started).count() /
         calls_per_batch;
}

double median_of_three_batches(const std::function<void()>& call) {
  return spread_of({nanoseconds_per_call(call), nanoseconds_per_call(call), nanoseconds_per_call(call)}).median;
}

struct TimedPair {
  Spread ours, peer, ratio;
};

// Alternating rounds, the side that goes first swapping each round, both warmed first.
TimedPair time_paired(const std::function<void()>& ours, const std::function<void()>& peer, int rounds) {
  nanoseconds_per_call(ours);
  nanoseconds_per_call(peer);
  std::vector<double> ours_ns, peer_ns, ratio;
  for (int round = 0; round < rounds; ++round) {
    double ours_round, peer_round;
    if (round % 2 == 0) {
      ours_round = median_of_three_batches(ours);
      peer_round = median_of_three_batches(peer);
    } else {
      peer_round = median_of_three_batches(peer);
      ours_round = median_of_three_batches(ours);
    }
    ours_ns.push_back(ours_round);
    peer_ns.push_back(peer_round);
    ratio.push_back(ours_round / peer_round);
  }
  return {spread_of(ours_ns), spread_of(peer_ns), spread_of(ratio)};
}

void print_pair(const char* what, const TimedPair& pair) {
  std::printf("%-36s ours %6.1f [%6.1f-%6.1f] ns   peer %6.1f [%6.1f-%6.1f] ns   ours/peer %.2f [%.2f-%.2f]   "
              "added %.1f ns\n",
              what, pair.ours.median, pair.ours.low, pair.ours.high, pair.peer.median, pair.peer.low, pair.peer.high,
              pair.ratio.median, pair.ratio.low, pair.ratio.high, pair.ours.median - pair.peer.median);
}

void print_alone(const char* what, const std::function<void()>& call, int rounds) {
  std::vector<double> times;
  for (int round = 0; round < rounds; ++round) times.push_back(nanoseconds_per_call(call));
  const Spread spread = spread_of(times);
  std::printf("%-36s %.1f [%.1f-%.1f] ns\n", what, spread.median, spread.low, spread.high);
}

}  // namespace

int main(int argc, char** argv) {
  BenchApp bench;
  const App& app = bench.app;
  const auto table = bench_table();
  const CommandDispatcher dispatcher(table);
  const InvokeHandler handler = [&dispatcher](CommandCall& call) { return dispatcher.dispatch(call); };
  const std::string path_command = "canonicalize_path";
  const std::string record_command = "stat_entry";
  Json args{{"path", "/home/ann/notes/today.md"}, {"maxDepth", 4}};

  if (argc == 3 && std::strcmp(argv[1], "calls") == 0) {
    const long count = std::atol(argv[2]);
    for (long i = 0; i < count; ++i) dispatch_as_bridge(app, handler, path_command, args);
    std::printf("%ld calls, %zu answer bytes\n", count, g_answered_bytes);
    return 0;
  }
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
  std::printf("dispatch, %d rounds of 3 x %d calls; load average %s\n", rounds, calls_per_batch,
              yeru::bench::load_average().c_str());

  const std::string text_command = "resolve_link_target";
  const CommandArgs peer_text_args{text_command, args};
  const CommandArgs peer_args{path_command, args};
  const CommandArgs peer_record_args{record_command, args};
  print_pair("sync, two arguments, text answer",
             time_paired([&] { dispatch_as_bridge(app, handler, text_command, args); },
                         [&] { answer_directly(&text_work, peer_text_args, app); }, rounds));
  print_pair("sync, the same and its state",
             time_paired([&] { dispatch_as_bridge(app, handler, path_command, args); },
                         [&] { answer_directly(&path_work, peer_args, app); }, rounds));
  print_pair("sync, its state, record answer",
             time_paired([&] { dispatch_as_bridge(app, handler, record_command, args); },
                         [&] { answer_directly(&record_work, peer_record_args, app); }, rounds));

  // Until the task has answered, through the dispatcher and as a bare task on the runtime.
  const std::string async_command = "list_dir";
  auto wait_for = [](int before) {
    while (g_async_answers.load(std::memory_order_acquire) == before) std::this_thread::yield();
  };
  print_pair("async hand-off until answered",
             time_paired(
                 [&] {
                   const int before = g_async_answers.load(std::memory_order_acquire);
                   Json async_args{{"path", "/home/ann/notes"}};
                   dispatch_as_bridge(app, handler, async_command, async_args, &count_async_answer);
                   wait_for(before);
                 },
                 [&] {
                   const int before = g_async_answers.load(std::memory_order_acquire);
                   Json async_args{{"path", "/home/ann/notes"}};
                   app.runtime().spawn([moved = std::move(async_args)] {
                     (void)moved;
                     count_async_answer(JsonAnswer{"null"});
                   });
                   wait_for(before);
                 },
                 rounds / 3 + 1));

  print_alone(
      "state lookup", [&] { if (app.state<WalkLimits>().max_depth != 64) std::abort(); }, rounds);
  print_alone(
      "name lookup", [&] { if (dispatcher.find(path_command) == nullptr) std::abort(); }, rounds);
  std::printf("(%zu answer bytes)\n", g_answered_bytes);
  return 0;
}
