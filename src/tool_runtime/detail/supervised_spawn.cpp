#include "tool_runtime/detail/supervised_spawn.hpp"

#include "core/io_error.hpp"
#include "core/sibling_module.hpp"
#include "core/text_format.hpp"
#include "tool_runtime/detail/namespace_spawn.hpp"
#include "tool_runtime/detail/process_tree.hpp"
#include "tool_runtime/supervisor/supervisor_protocol.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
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
constexpr int report_slice_ms = 50;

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

std::atomic<bool> namespaces_refused_for_tests{false};

void kill_init(int pidfd) { (void)::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0); }

// The supervisor as init of a namespace of its own; none when the system refuses namespaces
// (then `control` is left as it was).
Result<std::optional<SupervisedProcess>> start_contained(const platform::SpawnRequest& request,
                                                         const std::filesystem::path& supervisor, FileDescriptor& control,
                                                         int child_control) {
  std::vector<std::string> arguments{request.program.native()};
  arguments.insert(arguments.end(), request.arguments.begin(), request.arguments.end());
  auto init = start_namespace_init(supervisor, arguments, request, child_control);
  if (!init) return Error{format_text("{}: {}", supervisor.native(), init.error())};
  if (!*init) return std::optional<SupervisedProcess>();
  return std::optional<SupervisedProcess>(SupervisedProcess{.contained = true,
                                                            .supervisor = (*init)->pid,
                                                            .supervisor_pidfd = std::move((*init)->pidfd),
                                                            .tool_pidfd = {},
                                                            .control = std::move(control),
                                                            .standard_input = std::move((*init)->standard_input),
                                                            .standard_output = std::move((*init)->standard_output),
                                                            .standard_error = std::move((*init)->standard_error)});
}

// The supervisor as the program's own child, tracked by the program.
Result<SupervisedProcess> start_tracked(const platform::SpawnRequest& request, const std::filesystem::path& supervisor,
                                        FileDescriptor& control, int child_control) {
  // The supervisor runs the tool with its own arguments: the tool's program comes first.
  platform::SpawnRequest through_supervisor = request;
  through_supervisor.program = supervisor;
  through_supervisor.arguments.insert(through_supervisor.arguments.begin(), request.program.native());
  through_supervisor.passed_descriptors = {child_control};
  static_assert(supervisor::control_descriptor == 3, "the control socket is the first passed descriptor");
  auto spawned = platform::system_process_spawner().spawn(through_supervisor);
  if (!spawned) return Error{format_text("{}: {}", supervisor.native(), spawned.error())};
  // Not reaped yet, so the number is still the supervisor's.
  FileDescriptor supervisor_pidfd = open_pidfd(spawned->pid);
  if (!supervisor_pidfd) {
    // Without it a supervisor that dies could not be noticed: the closed socket has it end
    // what it started.
    const std::string error = last_os_error_text();
    control.reset();
    reap(spawned->pid);
    return Error{format_text("pidfd_open: {}", error)};
  }
  return SupervisedProcess{.supervisor = spawned->pid,
                           .supervisor_pidfd = std::move(supervisor_pidfd),
                           .tool_pidfd = {},
                           .control = std::move(control),
                           .standard_input = std::move(spawned->standard_input),
                           .standard_output = std::move(spawned->standard_output),
                           .standard_error = std::move(spawned->standard_error)};
}

// A supervisor that did not report the tool's start: ended with whatever it and the tool may
// have started. True when it was reaped here.
bool end_unstarted(SupervisedProcess& process) {
  if (process.contained) {
    kill_init(process.supervisor_pidfd.get());
    return false;
  }
  std::vector<KnownProcess> roots;
  roots.push_back(KnownProcess{process.supervisor, std::move(process.supervisor_pidfd)});
  pid_t group = -1;
  if (process.tool_pidfd) {
    if (is_unreaped_child(process.tool_pidfd.get())) group = process.tool;
    roots.push_back(KnownProcess{process.tool, std::move(process.tool_pidfd)});
  }
  const auto ended = end_process_trees(std::move(roots), group, std::chrono::seconds(2));
  return ended.statuses.count(process.supervisor) != 0;
}

}  // namespace

std::filesystem::path supervisor_path() {
  static const std::filesystem::path path = [] {
    auto beside = path_beside_executable(supervisor::executable_name);
    return beside ? *beside : std::filesystem::path(supervisor::executable_name);
  }();
  return path;
}

void refuse_namespaces_for_tests(bool refused) { namespaces_refused_for_tests = refused; }

Result<SupervisedProcess> spawn_supervised(const platform::SpawnRequest& request,
                                           const std::filesystem::path& supervisor) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return Error{last_os_error_text()};
  FileDescriptor control(pair[0]);
  FileDescriptor child_control(pair[1]);
  std::optional<SupervisedProcess> contained;
  if (!namespaces_refused_for_tests) contained = TRY(start_contained(request, supervisor, control, child_control.get()));
  SupervisedProcess process =
      contained ? std::move(*contained) : TRY(start_tracked(request, supervisor, control, child_control.get()));
  child_control.reset();  // the supervisor holds it now
  // A tool may kill or stop its supervisor before the supervisor has reported its start: a
  // stopped or dead supervisor is not waited for, and the tool's process id, reported before
  // the tool runs anything, lets what it started be ended all the same.
  std::optional<Report> first;
  for (int waited = 0; waited < start_report_ms; waited += report_slice_ms) {
    const auto report = next_report(process.control.get(), report_slice_ms);
    if (report && report->kind == ReportKind::forked) {
      if (process.contained) continue;  // a number of the namespace, not the program's
      process.tool = report->value;
      // The tool is the supervisor's child, or the program's once the supervisor has died;
      // none other can have been given its number meanwhile, as neither has reaped it.
      auto tool = open_child(process.tool, process.supervisor);
      if (!tool) tool = open_child(process.tool, ::getpid());
      if (tool) process.tool_pidfd = std::move(tool->pidfd);
      continue;
    }
    if (report) {
      first = report;
      break;
    }
    if (has_ended(process.supervisor_pidfd.get()) || is_stopped(process.supervisor)) break;
  }
  if (first && first->kind == ReportKind::started) return process;
  const bool reaped = !first && end_unstarted(process);
  if (!reaped) reap(process.supervisor);
  if (first && first->kind == ReportKind::spawn_failed) return Error{os_error_text(first->value)};
  return Error{format_text("{}: the supervisor did not start the tool", supervisor.native())};
}

void read_supervisor_news(int control, SupervisorNews& news) {
  while (news.open) {
    Report report{};
    const ssize_t got = ::recv(control, &report, sizeof report, MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (got != static_cast<ssize_t>(sizeof report)) {
      news.open = false;
      return;
    }
    if (report.kind == ReportKind::exited) news.tool_status = report.value;
  }
}

void end_tree(bool contained, int supervisor_pidfd, int control) {
  if (contained) {
    // From outside: nothing the tree does can stop this, and the kernel ends all of it.
    kill_init(supervisor_pidfd);
    return;
  }
  const char request = supervisor::kill_request;
  (void)::send(control, &request, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace yeru::tool_runtime::detail
