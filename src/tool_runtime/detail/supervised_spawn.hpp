#pragma once
// Starting a tool under its supervisor (yeru-tool-supervisor, see supervisor/): the
// supervisor is the program's child, the tool the supervisor's. Where the system allows it,
// the supervisor is the init of a PID namespace of its own (detail/namespace_spawn.hpp) and
// the kernel holds the tree: killing the supervisor ends all of it. Where the system refuses
// user namespaces, the supervisor is a child subreaper that keeps what the tool leaves behind
// in its tree, and the program tracks the tree with pidfds (detail/process_tree.hpp). The
// supervisor lives beside the program's executable.

#include "core/file_descriptor.hpp"
#include "core/result.hpp"
#include "platform/process_spawner.hpp"

#include <sys/types.h>

#include <filesystem>
#include <optional>

namespace yeru::tool_runtime::detail {

struct SupervisedProcess {
  // The supervisor is the init of the tool's own PID namespace: its end is the end of the tree.
  bool contained = false;
  pid_t supervisor = -1;  // the program's child: reap it once it has ended
  pid_t tool = -1;        // -1 when contained: the tool's id is the namespace's own
  FileDescriptor supervisor_pidfd;  // readable once the supervisor has ended
  FileDescriptor tool_pidfd;        // invalid when the tool had already ended
  FileDescriptor control;  // the program's end of the control socket
  FileDescriptor standard_input;
  FileDescriptor standard_output;
  FileDescriptor standard_error;
};

// The supervisor's path: beside the executable of this process.
std::filesystem::path supervisor_path();

// Any thread that lasts until the supervisor has been reaped (its parent-death signal comes
// when the starting thread ends); blocks until the tool has started or failed to. All three
// streams are pipes.
// The error is the system's text (of the tool's start, or of the supervisor's, with its path).
Result<SupervisedProcess> spawn_supervised(const platform::SpawnRequest& request,
                                           const std::filesystem::path& supervisor = supervisor_path());

// What the supervisor has said: the tool's wait status once it has ended. Reads without
// blocking; `open` turns false once the socket is closed (the supervisor ended).
struct SupervisorNews {
  bool open = true;
  std::optional<int> tool_status;
};
void read_supervisor_news(int control, SupervisorNews& news);

// Tests only: with `refused` true, spawning acts as on a system that refuses user namespaces.
void refuse_namespaces_for_tests(bool refused);

// Any thread; never blocks. Ends the whole tree: a contained one by killing its init, else by
// asking the supervisor to kill it over the control socket (nothing happens when the
// supervisor has already ended).
void end_tree(bool contained, int supervisor_pidfd, int control);

}  // namespace yeru::tool_runtime::detail
