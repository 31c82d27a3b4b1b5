#pragma once
// Running tool processes: each one under a supervisor of its own (yeru-tool-supervisor). Where
// the system allows it, the supervisor is the init of a PID namespace that holds the whole
// tree, and the program ends the tree by killing it (detail/namespace_spawn.hpp). Elsewhere the
// supervisor keeps what the tool starts in its tree and ends it on request; a tool may turn on
// it, and the program then ends what it can find of the tree itself (detail/process_tree.hpp).
// Standard output and standard error are streamed to the page's channel as ToolEvent
// messages, standard input is fed by a writer thread of its own from a bounded backlog.
// Exactly one exit message follows every data message of a process, also when a process
// outside the tree holds the output: the readers stop once the tree has ended.

#include "core/file_descriptor.hpp"
#include "core/result.hpp"
#include "framework/channel.hpp"
#include "platform/process_spawner.hpp"
#include "tool_runtime/tool_runtime_state.hpp"

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace yeru::tool_runtime {

// Input waiting for a tool (queued, or being written) beyond which tool_write is refused: a
// tool that does not read must not grow the program without bound. A single write larger than
// this is still taken when nothing is waiting.
inline constexpr std::size_t stdin_backlog_limit = 4 * 1024 * 1024;

// What the writer thread owns: the bytes waiting for the tool's standard input.
struct StdinQueue {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> chunks;
  std::size_t waiting_bytes = 0;  // in `chunks` and in the write under way
  FileDescriptor pipe;          // the host's end; the writer closes it when it ends
  bool ended = false;           // tool_end: no more writes are taken
  bool writer_started = false;
  bool process_gone = false;    // the tool ended or is being killed: the writer stops once idle
  std::optional<std::string> failure;  // the writer's failed write, reported by the next tool_write
};

// Time a supervisor has to end its tree after a kill request before the program ends it.
inline constexpr std::chrono::milliseconds supervisor_answer_time{500};
// Time the program gives itself to end a tree its supervisor left.
inline constexpr std::chrono::milliseconds tree_end_time{2000};

struct RunningProcess {
  bool contained = false;  // the supervisor is the init of the tree's own PID namespace
  pid_t supervisor = -1;  // the program's child; the tool is its child
  pid_t tool = -1;
  FileDescriptor supervisor_pidfd;
  FileDescriptor tool_pidfd;
  // Kill requests go over it; it stays open until the record goes, so it is never a number
  // the system has given to something else.
  FileDescriptor control;
  // An eventfd that wakes the exit waiter: a kill was asked for, or a stream has closed.
  FileDescriptor wake;
  // An eventfd that tells the readers the tree has ended: they take what is left in the pipes
  // and stop, whoever else may still hold the pipes' other ends.
  FileDescriptor streams_end;
  std::atomic<int> open_streams{2};
  std::mutex reason_mutex;
  std::optional<std::string> kill_reason;  // the first reason given
  std::atomic<bool> killed{false};
  // The exit message has been sent: commands no longer know the handle, but the record stays
  // in the table until the supervisor has ended, so that tool_revoke and the program's exit
  // still end what the tool left running.
  std::atomic<bool> exit_sent{false};
  StdinQueue input;
  // The whole tree has ended (or the program gave up on part of it: `left` says what).
  std::mutex end_mutex;
  std::condition_variable end_changed;
  bool ended = false;
  std::optional<std::string> left;
};

struct SpawnedTool {
  platform::SpawnRequest request;
  std::string plugin_id;
  framework::Channel channel;
};

// Any thread. Starts the tool under its supervisor, enters it in the process table and starts
// its reader and exit waiter threads; answers the handle id or "tool_spawn_failed: {system
// text}".
Result<std::uint64_t> start_tool_process(const std::shared_ptr<ToolRuntime>& state, SpawnedTool tool);

// Any thread; never blocks on the tool. Records the reason if none is recorded yet and, the
// first time, ends the whole tree (descendants that left the tool's group or session
// included): kills the namespace's init, or has the supervisor kill the tree.
void terminate_process_tree(RunningProcess& process, std::string_view reason);

// Any thread. Waits until the process's whole tree has ended: an error saying what was not
// ended when part of it is still there at the deadline.
Status wait_for_tree_end(RunningProcess& process, std::chrono::milliseconds deadline);

// Any thread. Queues bytes for the tool's standard input; the writer thread writes them.
// Errors: "invalid_request: stdin 已关闭" after tool_end, "invalid_request: 进程已结束" once
// the tool has ended or a kill was asked for, the backlog over stdin_backlog_limit, or the
// last write's failure.
Status queue_tool_input(const std::shared_ptr<RunningProcess>& process, std::string bytes);

// Any thread. No more input is taken; the pipe closes once what is queued has been written.
// "invalid_request: 进程已结束" once the tool has ended or a kill was asked for.
Status end_tool_input(RunningProcess& process);

// Any thread. Ends every tool process tree with the reason "killed" (the program is exiting),
// what ended tools left running included, and waits (a few seconds at most) until they have
// ended: a supervisor that cannot end its tree is not there after the exit to be waited for.
void end_all_tool_processes(ToolRuntime& state);

}  // namespace yeru::tool_runtime
