#pragma once
// Starting a tool's supervisor as the first process (init) of a PID namespace of its own,
// created together with a user namespace that maps only the user's own uid and gid: inside,
// the tool has its usual ids and files keep their owners. The kernel then holds the tree:
// when init dies every process of the namespace dies, nothing inside can kill or stop it, and
// (as init makes itself not dumpable) nothing inside can trace it. Init is this process's
// child with a parent-death SIGKILL, so the program's death ends the tree too.
//
// The parent-death signal comes when the *thread* that started init ends: call this from a
// thread that lasts until init has been reaped.

#include "core/file_descriptor.hpp"
#include "core/result.hpp"
#include "platform/process_spawner.hpp"

#include <sys/types.h>

#include <filesystem>
#include <optional>

namespace yeru::tool_runtime::detail {

struct NamespaceInit {
  pid_t pid = -1;        // as this process sees it
  FileDescriptor pidfd;  // readable once init, and so the whole namespace, has ended
  FileDescriptor standard_input;
  FileDescriptor standard_output;
  FileDescriptor standard_error;
};

// Runs `program` (the supervisor) with `arguments` as init of a new namespace, with the
// request's environment and working folder, three pipes as its standard streams and `control`
// as its descriptor 3. None when the system refuses the namespaces (a sysctl, a security
// module, a limit reached): the caller falls back. The error is the system's text.
Result<std::optional<NamespaceInit>> start_namespace_init(const std::filesystem::path& program,
                                                          const std::vector<std::string>& arguments,
                                                          const platform::SpawnRequest& request, int control);

}  // namespace yeru::tool_runtime::detail
