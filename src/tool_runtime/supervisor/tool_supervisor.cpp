// yeru-tool-supervisor: the parent of one plugin tool, and of everything the tool leaves
// behind. It runs as
//
//   yeru-tool-supervisor PROGRAM [ARGUMENT...]
//
// with the tool's standard streams as its own, the tool's environment and working folder, and
// the control socket of supervisor_protocol.hpp on descriptor 3. It starts PROGRAM in a
// process group of its own with every signal at its default, reports its start and its end,
// and ends once no process of the tree is left; asked to (or when the program's end of the
// socket closes, the program having exited or crashed), it kills the tree first.
//
// Started as the init of a PID namespace of its own (detail/namespace_spawn.hpp), it is the
// parent of every orphan of the tree by the kernel's rule, and the kernel guards it: nothing
// in the namespace can kill or stop it, it makes itself not dumpable so that nothing there can
// trace it, and the tool runs with no capabilities in the namespace (also when the user is
// root), so that it cannot undo either. Its death ends the namespace.
//
// Started without one (the system refuses user namespaces), it is a child subreaper
// (PR_SET_CHILD_SUBREAPER), so a descendant whose parent ends comes to it instead of to the
// system; the tool may then kill or stop it, and the program watches for that and ends what
// it can find of the tree itself.
//
// It holds none of the tool's streams itself, so the program's readers see the end of the
// output when the tree has closed it.

#include "tool_runtime/supervisor/supervisor_protocol.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/securebits.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

extern char** environ;

namespace {

using yeru::tool_runtime::supervisor::Report;
using yeru::tool_runtime::supervisor::ReportKind;
namespace protocol = yeru::tool_runtime::supervisor;

// While a kill is under way the tree is looked at again this often: a descendant whose own
// parent ends is handed to the supervisor without a signal to say so.
constexpr int rescan_ms = 20;

void report(ReportKind kind, int value) {
  const Report message{kind, static_cast<std::int32_t>(value)};
  // A program that has gone cannot be told; the tree is ended all the same.
  (void)::send(protocol::control_descriptor, &message, sizeof message, MSG_NOSIGNAL);
}

// The parent process id in /proc/PID/stat, or -1. The command name in parentheses may hold
// any character, so the fields are counted from the last ")".
pid_t parent_of(const char* pid_text) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%s/stat", pid_text);
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[512];
  const ssize_t got = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (got <= 0) return -1;
  text[got] = '\0';
  const char* close = std::strrchr(text, ')');
  if (close == nullptr || close[1] != ' ' || close[2] == '\0' || close[3] != ' ') return -1;
  return static_cast<pid_t>(std::strtol(close + 4, nullptr, 10));
}

// Sends SIGKILL to every child of this process, adopted ones included. The children are not
// reaped yet, so none of these process ids can belong to anyone else. As a namespace's init,
// every other process of the namespace.
void kill_children(bool namespace_init) {
  if (namespace_init) {
    ::kill(-1, SIGKILL);
    return;
  }
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return;
  const pid_t self = ::getpid();
  while (const dirent* entry = ::readdir(proc)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    if (parent_of(entry->d_name) == self) ::kill(static_cast<pid_t>(std::atoi(entry->d_name)), SIGKILL);
  }
  ::closedir(proc);
}

// A tool that is root inside the namespace (the user is root) would hold every capability
// there, enough to trace its init across the not-dumpable guard: it gets none, and can get none
// back by running anything (set-user-ID root programs included). For any other user, running
// the tool drops them already. An error number, or 0.
int drop_capabilities() {
  if (::geteuid() != 0) return 0;
  constexpr unsigned long locked = SECBIT_NOROOT | SECBIT_NOROOT_LOCKED | SECBIT_NO_SETUID_FIXUP |
                                   SECBIT_NO_SETUID_FIXUP_LOCKED | SECBIT_KEEP_CAPS_LOCKED |
                                   SECBIT_NO_CAP_AMBIENT_RAISE | SECBIT_NO_CAP_AMBIENT_RAISE_LOCKED;
  if (::prctl(PR_SET_SECUREBITS, locked) != 0) return errno;
  for (unsigned long capability = 0; ::prctl(PR_CAPBSET_READ, capability) >= 0; ++capability) {
    if (::prctl(PR_CAPBSET_DROP, capability) != 0) return errno;
  }
  if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0) return errno;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capset, &header, none) != 0) return errno;
  return 0;
}

// Starts the tool in a process group of its own, with every signal at its default and none
// blocked. The child waits at a gate until its process id has been reported: a tool that
// turns on its supervisor at once must not do so before the program knows it.
pid_t start_tool(char** argv, bool in_namespace) {
  int gate[2];
  int failure[2];
  if (::pipe2(gate, O_CLOEXEC) != 0 || ::pipe2(failure, O_CLOEXEC) != 0) {
    report(ReportKind::spawn_failed, errno);
    return -1;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    for (int signal = 1; signal < NSIG; ++signal) {
      if (signal != SIGKILL && signal != SIGSTOP) ::signal(signal, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::close(gate[1]);
    char go = 0;
    while (::read(gate[0], &go, 1) < 0 && errno == EINTR) {
    }
    int error = in_namespace ? drop_capabilities() : 0;
    if (error == 0) {
      ::execve(argv[0], argv, environ);
      error = errno;
    }
    (void)!::write(failure[1], &error, sizeof error);
    ::_exit(127);
  }
  const int fork_error = errno;
  ::close(gate[0]);
  ::close(failure[1]);
  if (pid < 0) {
    ::close(gate[1]);
    ::close(failure[0]);
    report(ReportKind::spawn_failed, fork_error);
    return -1;
  }
  ::setpgid(pid, pid);
  report(ReportKind::forked, pid);
  ::close(gate[1]);
  // The failure pipe closes when the tool's program replaces the child, or carries the error.
  int error = 0;
  ssize_t got = 0;
  do {
    got = ::read(failure[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  ::close(failure[0]);
  if (got == static_cast<ssize_t>(sizeof error)) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    report(ReportKind::spawn_failed, error);
    return -1;
  }
  report(ReportKind::started, pid);
  return pid;
}

// The tool has the streams now; the supervisor keeps none of them open.
void let_go_of_streams() {
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) return;
  for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
  ::close(null);
}

class Supervisor {
 public:
  Supervisor(pid_t tool, int signals, bool namespace_init)
      : m_tool(tool), m_signals(signals), m_namespace_init(namespace_init) {}

  void run() {
    for (;;) {
      const bool children_left = reap();
      if (!children_left) return;  // the tool is among the children until it is reaped
      if (m_killing) kill_children(m_namespace_init);
      wait_for_news();
    }
  }

 private:
  // Reaps every child that has ended; false once none is left.
  bool reap() {
    for (;;) {
      int status = 0;
      const pid_t got = ::waitpid(-1, &status, WNOHANG);
      if (got > 0) {
        if (got == m_tool) {
          m_tool_reaped = true;
          report(ReportKind::exited, status);
        }
        continue;
      }
      if (got == 0) return true;
      if (errno == EINTR) continue;
      return false;  // ECHILD
    }
  }

  void start_kill() {
    if (m_killing) return;
    m_killing = true;
    // Most of the tree is in the tool's group; the rest is found as children.
    if (!m_tool_reaped) ::kill(-m_tool, SIGKILL);
    kill_children(m_namespace_init);
  }

  void wait_for_news() {
    pollfd entries[2] = {{m_signals, POLLIN, 0}, {m_control_open ? protocol::control_descriptor : -1, POLLIN, 0}};
    const int ready = ::poll(entries, 2, m_killing ? rescan_ms : -1);
    if (ready <= 0) return;
    if (entries[1].revents != 0) read_control();
    if (entries[0].revents != 0) read_signals();
  }

  void read_control() {
    char request = 0;
    const ssize_t got = ::recv(protocol::control_descriptor, &request, 1, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (got <= 0) m_control_open = false;  // the program has gone: nothing of the tool may stay
    start_kill();
  }

  void read_signals() {
    signalfd_siginfo info{};
    while (::read(m_signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      if (info.ssi_signo != SIGCHLD) start_kill();
    }
  }

  pid_t m_tool;
  int m_signals;
  bool m_namespace_init;
  bool m_tool_reaped = false;
  bool m_killing = false;
  bool m_control_open = true;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 127;
  const bool namespace_init = ::getpid() == 1;
  // First, before anything of the tree runs: nothing in the namespace may trace init.
  if (namespace_init) (void)::prctl(PR_SET_DUMPABLE, 0);
  // The tool must not inherit the socket; a program that has gone must not end the supervisor.
  ::fcntl(protocol::control_descriptor, F_SETFD, FD_CLOEXEC);
  ::signal(SIGPIPE, SIG_IGN);
  if (namespace_init) {
    // Set before the program ran this too; again here in case running it cleared it. Had the
    // program died meanwhile, its end of the socket is closed, which ends the tree.
    (void)::prctl(PR_SET_PDEATHSIG, SIGKILL);
  } else {
    // When the program dies, this supervisor must see its end of the socket close and end the
    // tree, also when the tool has stopped it: SIGCONT wakes a stopped process whatever it
    // blocks. A parent-death signal that killed the supervisor would hand the tree to the
    // system instead of ending it. (It also comes when the program's thread that started the
    // supervisor ends; then it does nothing.)
    (void)::prctl(PR_SET_PDEATHSIG, SIGCONT);
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
      report(ReportKind::spawn_failed, errno);
      return 127;
    }
  }
  // Children's ends and requests to stop arrive as readable signals. A signal that would end
  // the supervisor (a terminal's, a log-out's) ends the tree with it instead. The mask is set
  // whole: the program starts a namespace's init with every signal blocked.
  sigset_t handled;
  sigemptyset(&handled);
  for (const int signal : {SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&handled, signal);
  ::sigprocmask(SIG_SETMASK, &handled, nullptr);
  const int signals = ::signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signals < 0) {
    report(ReportKind::spawn_failed, errno);
    return 127;
  }
  const pid_t tool = start_tool(argv + 1, namespace_init);
  if (tool < 0) return 127;
  let_go_of_streams();
  Supervisor(tool, signals, namespace_init).run();
  return 0;
}
