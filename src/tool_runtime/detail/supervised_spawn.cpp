#include "tool_runtime/detail/supervised_spawn.hpp"

#include "core/io_error.hpp"
#include "core/sibling_module.hpp"
#include "core/text_format.hpp"
#include "tool_runtime/supervisor/supervisor_protocol.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <string_view>

namespace yeru::tool_runtime::detail {

namespace {

using supervisor::Report;
using supervisor::ReportKind;

// A supervisor starts the tool in a few milliseconds; one that has not answered by then is
// stuck and is ended.
constexpr int start_report_ms = 10'000;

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
    auto beside = path_beside_executable(supervisor::executable_name);
    return beside ? *beside : std::filesystem::path(supervisor::executable_name);
  }();
  return path;
}

Result<SupervisedProcess> spawn_supervised(const platform::SpawnRequest& request,
                                           const std::filesystem::path& supervisor) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return Error{last_os_error_text()};
  FileDescriptor control(pair[0]);
  FileDescriptor child_control(pair[1]);
  // The supervisor runs the tool with its own arguments: the tool's program comes first.
  platform::SpawnRequest through_supervisor = request;
  through_supervisor.program = supervisor;
  through_supervisor.arguments.insert(through_supervisor.arguments.begin(), request.program.native());
  through_supervisor.passed_descriptors = {child_control.get()};
  static_assert(supervisor::control_descriptor == 3, "the control socket is the first passed descriptor");
  auto spawned = platform::system_process_spawner().spawn(through_supervisor);
  if (!spawned) return Error{format_text("{}: {}", supervisor.native(), spawned.error())};
  child_control.reset();  // the supervisor holds it now
  SupervisedProcess process{.supervisor = spawned->pid,
                            .control = std::move(control),
                            .standard_input = std::move(spawned->standard_input),
                            .standard_output = std::move(spawned->standard_output),
                            .standard_error = std::move(spawned->standard_error)};
  const auto first = next_report(process.control.get(), start_report_ms);
  if (first && first->kind == ReportKind::started) {
    process.tool = first->value;
    return process;
  }
  // The supervisor has not been reaped, so its process id is still its own.
  if (!first) ::kill(process.supervisor, SIGKILL);
  reap(process.supervisor);
  if (first && first->kind == ReportKind::spawn_failed) return Error{os_error_text(first->value)};
  return Error{format_text("{}: the supervisor did not start the tool", supervisor.native())};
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
