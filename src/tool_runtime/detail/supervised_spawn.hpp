#pragma once
// Starting a tool under its supervisor (yeru-tool-supervisor, see supervisor/): the
// supervisor is the program's child, the tool the supervisor's, and every process the tool
// leaves behind stays in the supervisor's tree however it detaches, so one request over the
// control socket ends all of it. The supervisor lives beside the program's executable.

#include "core/file_descriptor.hpp"
#include "core/result.hpp"
#include "platform/process_spawner.hpp"

#include <sys/types.h>

#include <filesystem>
#include <optional>

namespace yeru::tool_runtime::detail {

struct SupervisedProcess {
  pid_t supervisor = -1;  // the program's child: reap it once it has ended
  pid_t tool = -1;
  FileDescriptor supervisor_pidfd;  // readable once the supervisor has ended
  FileDescriptor tool_pidfd;        // invalid when the tool had already ended
  FileDescriptor control;  // the program's end of the control socket
  FileDescriptor standard_input;
  FileDescriptor standard_output;
  FileDescriptor standard_error;
};

// The supervisor's path: beside the executable of this process.
std::filesystem::path supervisor_path();

// Any thread; blocks until the tool has started or failed to. All three streams are pipes.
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

// Any thread; never blocks. Asks the supervisor to kill the whole tree (nothing happens when it
// has already ended).
void request_tree_kill(int control);

}  // namespace yeru::tool_runtime::detail
