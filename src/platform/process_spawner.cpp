/*
 * Turns a spawn request into one posix_spawn call. The public spawn refuses texts with a NUL and
 * hands the rest to do_spawn, which queues the child's descriptor changes as file actions, sets
 * its signals and process group, and builds the argument and environment arrays. File actions run
 * in the child in the order they were added, so the order of the steps in do_spawn matters. The
 * first step that fails ends the spawn with the system's text, and the descriptors opened so far
 * are released by their owners.
 */
#include "platform/process_spawner.hpp"

#include "core/io_error.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string_view>

extern char** environ;

namespace yeru::platform {

namespace {

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// C strings end at the first NUL, so a program given as "/bin/a", NUL, "b" would otherwise run
// "/bin/a".
bool request_has_nul(const SpawnRequest& request) {
  if (has_nul(request.program.native())) return true;
  if (request.working_folder && has_nul(request.working_folder->native())) return true;
  for (const auto& argument : request.arguments) {
    if (has_nul(argument)) return true;
  }
  for (const auto& variable : request.environment) {
    if (has_nul(variable)) return true;
  }
  return false;
}

// posix_spawn's objects, released whatever happens.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  // A copy would destroy the same posix_spawn objects twice.
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Connects child descriptor `target` to a new pipe (its host end goes to `host_end`) or to
// the null device. dup2 onto 0-2 clears close-on-exec for the child's copy only.
Status connect_stream(SpawnSetup& setup, ChildStream stream, int target, FileDescriptor& host_end,
                      std::vector<FileDescriptor>& child_ends) {
  if (stream == ChildStream::null) {
    // The child reads its input and writes its two outputs, so only target 0 is opened for
    // reading.
    const int flags = target == 0 ? O_RDONLY : O_WRONLY;
    if (int error = posix_spawn_file_actions_addopen(&setup.actions, target, "/dev/null", flags, 0)) {
      return Error{os_error_text(error)};
    }
    return ok_status();
  }
  auto pipe = TRY(make_pipe());
  // For target 0 the child keeps the read end and the host the write end; for 1 and 2 it is the
  // other way round.
  FileDescriptor& child_end = target == 0 ? pipe.read_end : pipe.write_end;
  if (int error = posix_spawn_file_actions_adddup2(&setup.actions, child_end.get(), target)) {
    return Error{os_error_text(error)};
  }
  host_end = std::move(target == 0 ? pipe.write_end : pipe.read_end);
  child_ends.push_back(std::move(child_end));
  return ok_status();
}

// Gives the child `passed[i]` as descriptor 3 + i. A descriptor whose number is itself one of
// the targets is copied above them first, so no duplication overwrites one still to be made.
Status pass_descriptors(SpawnSetup& setup, const std::vector<int>& passed, std::vector<FileDescriptor>& child_ends) {
  // With passed = {9, 3} the targets are 3 and 4 and first_free is 5. Copying 9 onto 3 would
  // destroy the original 3 before its turn, so 3 is first duplicated to 5 or higher. The 9 is used
  // as it is.
  const int first_free = 3 + static_cast<int>(passed.size());
  for (std::size_t i = 0; i < passed.size(); ++i) {
    int source = passed[i];
    if (source < first_free) {
      FileDescriptor lifted(::fcntl(source, F_DUPFD_CLOEXEC, first_free));
      if (!lifted) return Error{last_os_error_text()};
      source = lifted.get();
      // The file action stores only the number, so the copy has to stay open until posix_spawn has
      // run.
      child_ends.push_back(std::move(lifted));
    }
    if (int error = posix_spawn_file_actions_adddup2(&setup.actions, source, 3 + static_cast<int>(i))) {
      return Error{os_error_text(error)};
    }
  }
  return ok_status();
}

Status set_attributes(SpawnSetup& setup) {
  sigset_t all;
  sigfillset(&all);
  sigset_t none;
  sigemptyset(&none);
  int error = posix_spawnattr_setsigdefault(&setup.attributes, &all);
  if (error == 0) error = posix_spawnattr_setsigmask(&setup.attributes, &none);
  // Group 0 means a new group whose id is the child's own pid.
  if (error == 0) error = posix_spawnattr_setpgroup(&setup.attributes, 0);
  if (error == 0) {
    // The values set above take effect only with their flags.
    error = posix_spawnattr_setflags(&setup.attributes,
                                     POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  }
  if (error != 0) return Error{os_error_text(error)};
  return ok_status();
}

class PosixSpawner final : public ProcessSpawner {
 protected:
  Result<SpawnedProcess> do_spawn(const SpawnRequest& request) override {
    SpawnSetup setup;
    SpawnedProcess process;
    // Held until the spawn has happened: the child needs them, the host must close them.
    std::vector<FileDescriptor> child_ends;
    TRY(connect_stream(setup, request.standard_input, 0, process.standard_input, child_ends));
    TRY(connect_stream(setup, request.standard_output, 1, process.standard_output, child_ends));
    TRY(connect_stream(setup, request.standard_error, 2, process.standard_error, child_ends));
    TRY(pass_descriptors(setup, request.passed_descriptors, child_ends));
    // Descriptors of other threads' spawns may lack close-on-exec for a moment; none of them
    // reaches this child.
    const int first_closed = 3 + static_cast<int>(request.passed_descriptors.size());
    // This comes after the duplications, whose sources may lie in the closed range. With two
    // passed descriptors it closes from 5 up.
    if (int error = posix_spawn_file_actions_addclosefrom_np(&setup.actions, first_closed)) {
      return Error{os_error_text(error)};
    }
    if (request.working_folder) {
      // The change of folder precedes the exec, so a relative program path is resolved against the
      // working folder.
      if (int error = posix_spawn_file_actions_addchdir_np(&setup.actions, request.working_folder->c_str())) {
        return Error{os_error_text(error)};
      }
    }
    TRY(set_attributes(setup));
    const std::string program = request.program.native();
    auto argv = exec_vector(request.arguments, &program);
    auto envp = exec_vector(request.environment);
    pid_t pid = -1;
    // posix_spawn returns the error number itself and does not report through errno.
    if (int error = posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), envp.data())) {
      return Error{os_error_text(error)};
    }
    process.pid = pid;
    return process;
  }
};

}  // namespace

std::vector<char*> exec_vector(const std::vector<std::string>& texts, const std::string* first) {
  std::vector<char*> pointers;
  // Room for the optional first entry and the closing null.
  pointers.reserve(texts.size() + 2);
  if (first != nullptr) pointers.push_back(const_cast<char*>(first->c_str()));
  for (const auto& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Error{last_os_error_text()};
  return Pipe{FileDescriptor(fds[0]), FileDescriptor(fds[1])};
}

Result<SpawnedProcess> ProcessSpawner::spawn(const SpawnRequest& request) {
  if (request_has_nul(request)) return Error{os_error_text(EINVAL)};
  return do_spawn(request);
}

ProcessSpawner& system_process_spawner() {
  static PosixSpawner spawner;
  return spawner;
}

std::vector<std::string> host_environment() {
  std::vector<std::string> lines;
  // environ can be null, for instance after clearenv; the result is then empty.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) lines.emplace_back(*entry);
  return lines;
}

}  // namespace yeru::platform
