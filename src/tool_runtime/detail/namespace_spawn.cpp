#include "tool_runtime/detail/namespace_spawn.hpp"

#include "core/io_error.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace yeru::tool_runtime::detail {

namespace {

// The child shares this process's memory until it runs the supervisor (as posix_spawn's does),
// so it may only make system calls: everything it needs is prepared here first.
struct ChildPlan {
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* working_folder = nullptr;
  int streams[3] = {-1, -1, -1};  // become 0, 1, 2
  int control = -1;               // becomes 3
  char uid_map[48] = {};
  char gid_map[48] = {};
  // Written by the child when it fails; the parent reads them once the child has gone.
  int error = 0;
  bool refused = false;
};

int write_text(const char* path, const char* text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  const ssize_t written = ::write(fd, text, std::strlen(text));
  const int error = written < 0 ? errno : 0;
  ::close(fd);
  return error;
}

[[noreturn]] void fail(ChildPlan& plan, int error, bool refused) {
  plan.error = error;
  plan.refused = refused;
  ::_exit(127);
}

int run_child(void* argument) {
  auto& plan = *static_cast<ChildPlan*>(argument);
  // Set before anything else. Had the program died before this point, its end of the control
  // socket would be closed, which the supervisor reads as the order to end the tree.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // Only the user's own ids; "deny" must come first for an unprivileged user to map a gid.
  for (const auto& [path, text] : {std::pair{"/proc/self/setgroups", "deny"},
                                   std::pair{"/proc/self/uid_map", static_cast<const char*>(plan.uid_map)},
                                   std::pair{"/proc/self/gid_map", static_cast<const char*>(plan.gid_map)}}) {
    // A security module may let the namespace be made but not mapped: refused all the same.
    if (const int error = write_text(path, text); error != 0) fail(plan, error, true);
  }
  for (int target = 0; target < 3; ++target) {
    if (::dup2(plan.streams[target], target) < 0) fail(plan, errno, false);
  }
  if (::dup2(plan.control, 3) < 0) fail(plan, errno, false);
  ::close_range(4, ~0U, 0);
  // Its own process group, as every child of the program: a terminal's signals to the
  // program's group do not reach it.
  ::setpgid(0, 0);
  if (plan.working_folder != nullptr && ::chdir(plan.working_folder) != 0) fail(plan, errno, false);
  ::execve(plan.program, plan.argv, plan.envp);
  fail(plan, errno, false);
}

// The errors by which clone says the system will not make these namespaces for this user.
bool is_refusal(int error) { return error == EPERM || error == EINVAL || error == ENOSPC || error == EUSERS || error == EACCES; }

// A close-on-exec copy numbered 4 or above, so that no dup2 in the child onto 0-3 can find
// its source already in place (and keep close-on-exec) or overwrite another source.
Result<FileDescriptor> above_three(int fd) {
  FileDescriptor copy(::fcntl(fd, F_DUPFD_CLOEXEC, 4));
  if (!copy) return Error{last_os_error_text()};
  return copy;
}

// Blocks every signal of the calling thread while it lives: no handler of the program may run
// in the child, which shares the program's memory. The supervisor sets its own mask first.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &m_before);
  }
  ~SignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &m_before, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t m_before;
};

constexpr std::size_t child_stack_size = 64 * 1024;

}  // namespace

Result<std::optional<NamespaceInit>> start_namespace_init(const std::filesystem::path& program,
                                                          const std::vector<std::string>& arguments,
                                                          const platform::SpawnRequest& request, int control) {
  auto input = TRY(platform::make_pipe());
  auto output = TRY(platform::make_pipe());
  auto error_output = TRY(platform::make_pipe());
  const FileDescriptor child_ends[4] = {TRY(above_three(input.read_end.get())), TRY(above_three(output.write_end.get())),
                                        TRY(above_three(error_output.write_end.get())), TRY(above_three(control))};
  const std::string program_text = program.native();
  const auto argv = platform::exec_vector(arguments, &program_text);
  const auto envp = platform::exec_vector(request.environment);
  ChildPlan plan;
  plan.program = program_text.c_str();
  plan.argv = argv.data();
  plan.envp = envp.data();
  if (request.working_folder) plan.working_folder = request.working_folder->c_str();
  for (int i = 0; i < 3; ++i) plan.streams[i] = child_ends[i].get();
  plan.control = child_ends[3].get();
  std::snprintf(plan.uid_map, sizeof plan.uid_map, "%u %u 1", ::geteuid(), ::geteuid());
  std::snprintf(plan.gid_map, sizeof plan.gid_map, "%u %u 1", ::getegid(), ::getegid());

  const auto stack = std::make_unique<char[]>(child_stack_size);
  int pidfd = -1;
  pid_t pid = -1;
  int clone_error = 0;
  {
    SignalsBlocked blocked;
    // CLONE_VFORK: this thread goes on once the child runs the supervisor or has failed.
    pid = ::clone(run_child, stack.get() + child_stack_size,
                  CLONE_VM | CLONE_VFORK | CLONE_NEWUSER | CLONE_NEWPID | CLONE_PIDFD | SIGCHLD, &plan, &pidfd);
    clone_error = errno;
  }
  if (pid < 0) {
    if (is_refusal(clone_error)) return std::optional<NamespaceInit>();
    return Error{os_error_text(clone_error)};
  }
  FileDescriptor init_pidfd(pidfd);
  if (plan.error != 0) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (plan.refused) return std::optional<NamespaceInit>();
    return Error{os_error_text(plan.error)};
  }
  return std::optional<NamespaceInit>(NamespaceInit{.pid = pid,
                                                    .pidfd = std::move(init_pidfd),
                                                    .standard_input = std::move(input.write_end),
                                                    .standard_output = std::move(output.read_end),
                                                    .standard_error = std::move(error_output.read_end)});
}

}  // namespace yeru::tool_runtime::detail
