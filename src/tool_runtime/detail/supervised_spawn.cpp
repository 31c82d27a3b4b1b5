#include "tool_runtime/detail/supervised_spawn.hpp"

#include "core/io_error.hpp"
#include "core/text_format.hpp"
#include "tool_runtime/supervisor/supervisor_protocol.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

namespace yeru::tool_runtime::detail {

namespace {

using supervisor::Report;
using supervisor::ReportKind;

// A supervisor starts the tool in a few milliseconds; one that has not answered by then is
// stuck and is ended.
constexpr int start_report_ms = 10'000;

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
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// The child's ends of its streams and its control socket, each above the numbers they are
// duplicated onto (so no duplication overwrites one still to be made).
struct ChildEnds {
  std::array<FileDescriptor, 4> ends;  // standard input, output, error; control
};

Result<FileDescriptor> lifted(FileDescriptor fd) {
  if (fd.get() > supervisor::control_descriptor) return fd;
  FileDescriptor moved(::fcntl(fd.get(), F_DUPFD_CLOEXEC, supervisor::control_descriptor + 1));
  if (!moved) return Error{last_os_error_text()};
  return moved;
}

Status make_ends(SupervisedProcess& process, ChildEnds& child) {
  for (int stream = 0; stream < 3; ++stream) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return Error{last_os_error_text()};
    FileDescriptor read_end(fds[0]);
    FileDescriptor write_end(fds[1]);
    FileDescriptor& host_end = stream == 0 ? process.standard_input : stream == 1 ? process.standard_output
                                                                                   : process.standard_error;
    host_end = std::move(stream == 0 ? write_end : read_end);
    child.ends[stream] = TRY(lifted(std::move(stream == 0 ? read_end : write_end)));
  }
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return Error{last_os_error_text()};
  process.control = FileDescriptor(pair[0]);
  child.ends[3] = TRY(lifted(FileDescriptor(pair[1])));
  return ok_status();
}

Status describe_child(SpawnSetup& setup, const ChildEnds& child, const platform::SpawnRequest& request) {
  for (int target = 0; target <= supervisor::control_descriptor; ++target) {
    if (int error = posix_spawn_file_actions_adddup2(&setup.actions, child.ends[target].get(), target)) {
      return Error{os_error_text(error)};
    }
  }
  if (int error = posix_spawn_file_actions_addclosefrom_np(&setup.actions, supervisor::control_descriptor + 1)) {
    return Error{os_error_text(error)};
  }
  if (request.working_folder) {
    if (int error = posix_spawn_file_actions_addchdir_np(&setup.actions, request.working_folder->c_str())) {
      return Error{os_error_text(error)};
    }
  }
  sigset_t all;
  sigfillset(&all);
  sigset_t none;
  sigemptyset(&none);
  // A group of its own: a terminal's signals to the program's group never reach the tree.
  int error = posix_spawnattr_setsigdefault(&setup.attributes, &all);
  if (error == 0) error = posix_spawnattr_setsigmask(&setup.attributes, &none);
  if (error == 0) error = posix_spawnattr_setpgroup(&setup.attributes, 0);
  if (error == 0) {
    error = posix_spawnattr_setflags(&setup.attributes,
                                     POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  }
  if (error != 0) return Error{os_error_text(error)};
  return ok_status();
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

bool request_has_nul(const platform::SpawnRequest& request) {
  if (has_nul(request.program.native())) return true;
  if (request.working_folder && has_nul(request.working_folder->native())) return true;
  for (const auto& text : request.arguments) {
    if (has_nul(text)) return true;
  }
  for (const auto& text : request.environment) {
    if (has_nul(text)) return true;
  }
  return false;
}

std::vector<char*> c_strings(const std::vector<std::string>& texts, std::vector<const std::string*> first = {}) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + first.size() + 1);
  for (const std::string* text : first) pointers.push_back(const_cast<char*>(text->c_str()));
  for (const auto& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// A report, or none when the socket closed, failed or (with a limit) stayed silent.
std::optional<Report> next_report(int control, int timeout_ms) {
  for (;;) {
    if (timeout_ms >= 0) {
      pollfd entry{control, POLLIN, 0};
      const int ready = ::poll(&entry, 1, timeout_ms);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return std::nullopt;
    }
    Report report{};
    const ssize_t got = ::recv(control, &report, sizeof report, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got != static_cast<ssize_t>(sizeof report)) return std::nullopt;
    return report;
  }
}

void reap(pid_t pid) {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::filesystem::path supervisor_path() {
  static const std::filesystem::path path = [] {
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return (error ? std::filesystem::path() : executable.parent_path()) / supervisor::executable_name;
  }();
  return path;
}

Result<SupervisedProcess> spawn_supervised(const platform::SpawnRequest& request,
                                           const std::filesystem::path& supervisor) {
  if (request_has_nul(request)) return Error{os_error_text(EINVAL)};
  SupervisedProcess process;
  ChildEnds child;
  TRY(make_ends(process, child));
  SpawnSetup setup;
  TRY(describe_child(setup, child, request));
  const std::string supervisor_text = supervisor.native();
  const std::string program = request.program.native();
  auto argv = c_strings(request.arguments, {&supervisor_text, &program});
  auto envp = c_strings(request.environment);
  if (int error = posix_spawn(&process.supervisor, supervisor_text.c_str(), &setup.actions, &setup.attributes,
                              argv.data(), envp.data())) {
    return Error{format_text("{}: {}", supervisor_text, os_error_text(error))};
  }
  child = {};  // the supervisor holds them now
  const auto first = next_report(process.control.get(), start_report_ms);
  if (first && first->kind == ReportKind::started) {
    process.tool = first->value;
    return process;
  }
  // The supervisor has not been reaped, so its process id is still its own.
  if (!first) ::kill(process.supervisor, SIGKILL);
  reap(process.supervisor);
  if (first && first->kind == ReportKind::spawn_failed) return Error{os_error_text(first->value)};
  return Error{format_text("{}: the supervisor did not start the tool", supervisor_text)};
}

std::optional<int> wait_for_tool_exit(int control) {
  for (;;) {
    const auto report = next_report(control, -1);
    if (!report) return std::nullopt;
    if (report->kind == ReportKind::exited) return report->value;
  }
}

void request_tree_kill(int control) {
  const char request = supervisor::kill_request;
  (void)::send(control, &request, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace yeru::tool_runtime::detail
