// The cost the dispatcher adds to a call: name lookup and argument reading for a small
// synchronous command, and the hand-off of an asynchronous one to the runtime.
//   build/bench/dispatch_bench

#include "framework/command_call.hpp"
#include "framework/headless/headless_backend.hpp"
#include "shell/dispatcher.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

namespace {

using namespace yeru;
using namespace yeru::framework;
using namespace yeru::shell;

std::atomic<int> g_answers{0};

CommandResult small_sync(CommandCall& call) {
  TRY(call.require<std::string>("path"));
  TRY(call.optional<std::uint32_t>("maxDepth"));
  return nullptr;
}

CommandResult small_async(CommandCall&) { return nullptr; }

// A table of realistic size, so that the lookup is not a one-entry special case.
std::vector<CommandEntry> bench_table() {
  static std::vector<std::string> names;
  if (names.empty()) {
    for (int i = 0; i < 101; ++i) names.push_back("filler_command_" + std::to_string(i));
  }
  std::vector<CommandEntry> table;
  for (const auto& name : names) table.push_back({name, CommandMode::sync, &small_sync});
  table.push_back({"read_text_file", CommandMode::sync, &small_sync});
  table.push_back({"list_dir", CommandMode::async, &small_async});
  return table;
}

struct BenchApp {
  BenchApp() : backend(HeadlessBackend::create()), app(App::create(backend)) {}
  ~BenchApp() {
    app.shutdown();
    backend->stop();
  }
  std::shared_ptr<HeadlessBackend> backend;
  App app;
};

void BM_SyncCommand(benchmark::State& state) {
  BenchApp bench;
  const auto table = bench_table();
  const CommandDispatcher dispatcher(table);
  const Json args{{"path", "/home/ann/notes/today.md"}, {"maxDepth", 4}};
  for (auto _ : state) {
    CommandCall call{CommandArgs{"read_text_file", args}, bench.app, nullptr,
                     make_resolver("read_text_file", [](Answer answer) { benchmark::DoNotOptimize(answer); })};
    benchmark::DoNotOptimize(dispatcher.dispatch(call));
  }
}
BENCHMARK(BM_SyncCommand);

void BM_NameLookup(benchmark::State& state) {
  const auto table = bench_table();
  const CommandDispatcher dispatcher(table);
  for (auto _ : state) benchmark::DoNotOptimize(dispatcher.find("read_text_file"));
}
BENCHMARK(BM_NameLookup);

// From dispatch until the task has answered on a runtime thread.
void BM_AsyncHandOff(benchmark::State& state) {
  BenchApp bench;
  const auto table = bench_table();
  const CommandDispatcher dispatcher(table);
  const Json args{{"path", "/home/ann/notes"}};
  for (auto _ : state) {
    const int before = g_answers.load(std::memory_order_acquire);
    CommandCall call{CommandArgs{"list_dir", args}, bench.app, nullptr, make_resolver("list_dir", [](Answer answer) {
                       benchmark::DoNotOptimize(answer);
                       g_answers.fetch_add(1, std::memory_order_release);
                     })};
    dispatcher.dispatch(call);
    while (g_answers.load(std::memory_order_acquire) == before) std::this_thread::yield();
  }
}
BENCHMARK(BM_AsyncHandOff)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
