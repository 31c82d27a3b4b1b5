#pragma once
// Ending what is left of a tool when its supervisor can no longer end it (the tool killed or
// stopped it), where the system refuses the PID namespace that would hold the tree: the
// program does the supervisor's work itself, as far as it can find the tree. What a dead
// supervisor leaves goes to the system's init (the program is never a subreaper: the orphans
// of its other children must go where they always went), so nothing here touches a process
// it cannot prove to be the tool's: one named by a pidfd opened while its parent was a process
// already proven (the supervisor, the tool, a child the supervisor had), or one of the tool's
// own process group while the tool is not yet reaped (so the group id is still the tool's).
// A descendant whose parents all ended before the program knew of it cannot be found.

#include "core/file_descriptor.hpp"

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <vector>

namespace yeru::tool_runtime::detail {

// A process held by a pidfd, so the number names that process until it is reaped.
struct KnownProcess {
  pid_t pid = -1;
  FileDescriptor pidfd;
};

// A pidfd for `pid`; invalid when it cannot be opened (gone, or no pidfds).
FileDescriptor open_pidfd(pid_t pid);

// `pid` when, with its pidfd open, its parent is `parent`: then the descriptor names that
// child and no process that later took its number.
std::optional<KnownProcess> open_child(pid_t pid, pid_t parent);

// Whether the process behind a pidfd has ended (a zombie or reaped).
bool has_ended(int pidfd);

// Whether the process behind a pidfd is a child of this process not reaped yet: then its number
// (and its process group's, when it leads one) is still its own.
bool is_unreaped_child(int pidfd);

// Whether `pid` is stopped (by a signal, or traced).
bool is_stopped(pid_t pid);

// The children of every thread of `pid`.
std::vector<pid_t> children_of(pid_t pid);

struct TreeEnd {
  std::map<pid_t, int> statuses;  // wait statuses of the processes reaped here
  std::vector<pid_t> left;        // processes still there at the deadline
};

// Stops every process below the roots (the roots included) so that none can start another
// or hand one over, collects them from the parent links of stopped processes, kills them all
// and reaps those that come to this process. `group` (or -1): a process group proven to be
// the tool's. Returns by the deadline.
TreeEnd end_process_trees(std::vector<KnownProcess> roots, pid_t group, std::chrono::milliseconds deadline);

}  // namespace yeru::tool_runtime::detail
