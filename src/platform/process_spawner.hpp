#pragma once
// Starting other programs as child processes. Every child starts in a process group of its
// own (so the whole group can be ended at once), with no descriptor of ours above 2, every
// signal at its default (the host ignores SIGPIPE; a child must not inherit that) and an
// empty signal mask. Nothing runs a shell or looks the program up in PATH.

#include "core/file_descriptor.hpp"
#include "core/result.hpp"

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace yeru::platform {

enum class ChildStream { pipe, null };

struct SpawnRequest {
  std::filesystem::path program;   // run as given, never looked up
  std::vector<std::string> arguments = {};  // after the program name
  std::vector<std::string> environment = {};  // "NAME=value", the child's whole environment
  std::optional<std::filesystem::path> working_folder = {};  // none: the host's
  ChildStream standard_input = ChildStream::pipe;
  ChildStream standard_output = ChildStream::pipe;
  ChildStream standard_error = ChildStream::pipe;
  // Descriptors of the host that the child gets as its 3, 4, ... in this order (the host's own
  // copies keep their close-on-exec flag); every other descriptor above 2 is closed.
  std::vector<int> passed_descriptors = {};
};

// A pipe whose two ends are close-on-exec: a child gets an end only as one of its numbered
// descriptors, never by inheritance.
struct Pipe {
  FileDescriptor read_end;
  FileDescriptor write_end;
};
Result<Pipe> make_pipe();

// The null-terminated pointer array exec wants, pointing into `texts` (and `first` before
// them, when given): both must outlive it.
std::vector<char*> exec_vector(const std::vector<std::string>& texts, const std::string* first = nullptr);

// The host's ends of the piped streams (invalid for the null device), close-on-exec.
struct SpawnedProcess {
  pid_t pid = -1;  // also the id of the child's new process group
  FileDescriptor standard_input;
  FileDescriptor standard_output;
  FileDescriptor standard_error;
};

class ProcessSpawner {
 public:
  virtual ~ProcessSpawner() = default;

  // Any thread. Starts the program; the error is the system's text. A NUL inside any text
  // of the request is refused before anything starts.
  Result<SpawnedProcess> spawn(const SpawnRequest& request);

 protected:
  virtual Result<SpawnedProcess> do_spawn(const SpawnRequest& request) = 0;
};

// posix_spawn.
ProcessSpawner& system_process_spawner();

// The host's environment as "NAME=value" lines.
std::vector<std::string> host_environment();

}  // namespace yeru::platform
