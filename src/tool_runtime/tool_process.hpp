#pragma once
// Running tool processes: each one in a process group of its own, its standard output and
// standard error streamed to the page's channel as ToolEvent messages, its standard input fed
// by a writer thread of its own, and its whole group ended on request. Exactly one exit
// message follows every data message of a process.

#include "core/result.hpp"
#include "framework/channel.hpp"
#include "platform/process_spawner.hpp"
#include "tool_runtime/tool_runtime_state.hpp"

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace yeru::tool_runtime {

// What the writer thread owns: the bytes waiting for the tool's standard input.
struct StdinQueue {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> chunks;
  FileDescriptor pipe;          // the host's end; the writer closes it when it ends
  bool ended = false;           // tool_end: no more writes are taken
  bool writer_started = false;
  bool process_gone = false;    // reaped: the writer stops once it is idle
  std::optional<std::string> failure;  // the writer's failed write, reported by the next tool_write
};

struct RunningProcess {
  pid_t pid = -1;  // also its process group
  // The exit waiter sets `reaped` under this lock when it reaps the process; a signal is sent
  // only under it while `reaped` is false, so a reused process id is never signalled.
  std::mutex child_mutex;
  bool reaped = false;
  std::mutex reason_mutex;
  std::optional<std::string> kill_reason;  // the first reason given
  std::atomic<bool> killed{false};
  StdinQueue input;
};

struct SpawnedTool {
  platform::SpawnRequest request;
  std::string plugin_id;
  framework::Channel channel;
};

// Any thread. Starts the tool, enters it in the process table and starts its reader and exit
// waiter threads; answers the handle id or "tool_spawn_failed: {system text}".
Result<std::uint64_t> start_tool_process(const std::shared_ptr<ToolRuntime>& state, SpawnedTool tool,
                                         platform::ProcessSpawner& spawner = platform::system_process_spawner());

// Any thread; never blocks on the tool. Records the reason if none is recorded yet and sends
// SIGKILL to the whole group once, unless the process has already been reaped.
void terminate_process_tree(RunningProcess& process, std::string_view reason);

// Any thread. Queues bytes for the tool's standard input; the writer thread writes them.
// Errors: "invalid_request: stdin 已关闭" after tool_end, or the last write's failure.
Status queue_tool_input(const std::shared_ptr<RunningProcess>& process, std::string bytes);

// Any thread. No more input is taken; the pipe closes once what is queued has been written.
void end_tool_input(RunningProcess& process);

// Any thread. Ends every running tool with the reason "killed" (the program is exiting).
void end_all_tool_processes(ToolRuntime& state);

}  // namespace yeru::tool_runtime
