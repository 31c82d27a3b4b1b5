#include "tool_runtime/detail/bounded_run.hpp"

#include "core/file_descriptor.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <thread>

namespace yeru::tool_runtime::detail {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto poll_interval = std::chrono::milliseconds(20);

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left) + 1;
}

// Reads until the pipe closes or the deadline passes; false when the deadline passed first.
bool read_until_closed(int fd, Clock::time_point deadline, std::size_t cap, std::string& output) {
  std::array<char, 8192> buffer;
  for (;;) {
    if (Clock::now() > deadline) return false;
    pollfd entry{fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return true;
    const std::size_t room = cap > output.size() ? cap - output.size() : 0;
    output.append(buffer.data(), std::min(room, static_cast<std::size_t>(got)));
  }
}

// Sleeps until the process ends or the deadline passes. A descriptor of the process wakes the
// wait the moment it ends; where the kernel gives none, short sleeps stand in.
void wait_for_end_or(const FileDescriptor& process, Clock::time_point deadline) {
  if (!process) {
    std::this_thread::sleep_for(std::min<Clock::duration>(poll_interval, deadline - Clock::now()));
    return;
  }
  pollfd entry{process.get(), POLLIN, 0};
  (void)::poll(&entry, 1, remaining_ms(deadline));
}

// Waits for the end; past the deadline the group is killed (the process is not reaped yet, so
// its group id is still its own) and the run counts as failed.
void wait_with_deadline(pid_t pid, Clock::time_point deadline, BoundedRun& run) {
  // Called directly: the C library's header of this call lacks C linkage in this release.
  const FileDescriptor process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  for (;;) {
    int status = 0;
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return;
    if (got == pid) {
      if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
      return;
    }
    if (!run.ended_in_time || Clock::now() > deadline) {
      run.ended_in_time = false;
      ::kill(-pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return;
    }
    wait_for_end_or(process, deadline);
  }
}

}  // namespace

BoundedRun run_bounded(platform::SpawnRequest request, std::chrono::milliseconds time_limit, std::size_t output_cap,
                       platform::ProcessSpawner& spawner) {
  request.standard_input = platform::ChildStream::null;
  request.standard_error = platform::ChildStream::null;
  request.standard_output = output_cap > 0 ? platform::ChildStream::pipe : platform::ChildStream::null;
  const auto deadline = Clock::now() + time_limit;
  auto spawned = spawner.spawn(request);
  if (!spawned) return {};
  BoundedRun run;
  run.ended_in_time = true;
  if (spawned->standard_output) {
    run.ended_in_time = read_until_closed(spawned->standard_output.get(), deadline, output_cap, run.output);
    spawned->standard_output.reset();
  }
  wait_with_deadline(spawned->pid, deadline, run);
  if (!run.ended_in_time) {
    run.exit_code.reset();
    run.output.clear();
  }
  return run;
}

}  // namespace yeru::tool_runtime::detail
