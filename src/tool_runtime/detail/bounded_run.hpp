#pragma once
// Running a program for a short look (the system probe): with a deadline, after which its
// whole process group is killed and reaped, and with its captured output capped.

#include "platform/process_spawner.hpp"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace yeru::tool_runtime::detail {

struct BoundedRun {
  bool ended_in_time = false;    // it started and ended (by itself) before the time limit
  std::optional<int> exit_code;  // when it ended in time by exiting
  std::string output;            // standard output, at most `output_cap` bytes of it
};

// Blocks the caller up to a little over `time_limit`. Standard input and standard error go to
// the null device; standard output is captured when `output_cap` is above 0, else dropped.
BoundedRun run_bounded(platform::SpawnRequest request, std::chrono::milliseconds time_limit, std::size_t output_cap,
                       platform::ProcessSpawner& spawner = platform::system_process_spawner());

}  // namespace yeru::tool_runtime::detail
