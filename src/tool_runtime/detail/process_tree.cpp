#include "tool_runtime/detail/process_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace yeru::tool_runtime::detail {

namespace {

using Clock = std::chrono::steady_clock;

int send_signal(int pidfd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

struct ProcessStat {
  char state = 0;
  pid_t parent = -1;
  pid_t group = -1;
};

// From /proc/PID/stat; the command name in parentheses may hold any character, so the fields
// are counted from the last ")".
std::optional<ProcessStat> read_stat(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  FileDescriptor file(::open(path, O_RDONLY | O_CLOEXEC));
  if (!file) return std::nullopt;
  char text[1024];
  const ssize_t got = ::read(file.get(), text, sizeof text - 1);
  if (got <= 0) return std::nullopt;
  text[got] = '\0';
  const char* close = std::strrchr(text, ')');
  if (close == nullptr) return std::nullopt;
  ProcessStat stat;
  int parent = 0;
  int group = 0;
  if (std::sscanf(close + 1, " %c %d %d", &stat.state, &parent, &group) != 3) return std::nullopt;
  stat.parent = parent;
  stat.group = group;
  return stat;
}

// Every process id in /proc.
std::vector<pid_t> all_processes() {
  std::vector<pid_t> pids;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return pids;
  while (const dirent* entry = ::readdir(proc)) {
    if (entry->d_name[0] >= '1' && entry->d_name[0] <= '9') pids.push_back(std::atoi(entry->d_name));
  }
  ::closedir(proc);
  return pids;
}

// Stopped, traced, or no longer running anything.
bool at_rest(const KnownProcess& process) {
  if (has_ended(process.pidfd.get())) return true;
  const auto stat = read_stat(process.pid);
  return !stat || stat->state == 'T' || stat->state == 't' || stat->state == 'Z' || stat->state == 'X';
}

// The wait status that waitid's report stands for.
int wait_status(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return (info.si_status & 0xff) << 8;
  if (info.si_code == CLD_DUMPED) return (info.si_status & 0x7f) | 0x80;
  return info.si_status & 0x7f;
}

class Sweep {
 public:
  Sweep(std::vector<KnownProcess> roots, pid_t group, Clock::time_point until) : m_group(group), m_until(until) {
    for (auto& root : roots) add(std::move(root));
  }

  TreeEnd run() {
    // The group first, in one signal: most of a tool is in it.
    if (m_group > 0) {
      ::kill(-m_group, SIGSTOP);
      add_group_members();
    }
    std::size_t expanded = 0;
    for (;;) {
      if (expanded == m_members.size()) {
        // Everything found is at rest; a process that ended meanwhile may have handed its
        // children to a stopped one, so look once more at all of them.
        if (!find_children(0) || Clock::now() >= m_until) break;
      }
      const std::size_t from = expanded;
      expanded = m_members.size();
      for (std::size_t i = from; i < expanded; ++i) (void)send_signal(m_members[i].pidfd.get(), SIGSTOP);
      wait_at_rest(from, expanded);
      (void)find_children(from, expanded);
      if (Clock::now() >= m_until) break;
    }
    for (const auto& member : m_members) (void)send_signal(member.pidfd.get(), SIGKILL);
    if (m_group > 0) ::kill(-m_group, SIGKILL);
    return reap_all();
  }

 private:
  bool add(KnownProcess process) {
    if (!process.pidfd || !m_seen.insert(process.pid).second) return false;
    m_members.push_back(std::move(process));
    return true;
  }

  void add_group_members() {
    for (const pid_t pid : all_processes()) {
      if (m_seen.count(pid) != 0) continue;
      const auto before = read_stat(pid);
      if (!before || before->group != m_group) continue;
      FileDescriptor pidfd = open_pidfd(pid);
      const auto after = read_stat(pid);
      if (pidfd && after && after->group == m_group) add(KnownProcess{pid, std::move(pidfd)});
    }
  }

  void wait_at_rest(std::size_t from, std::size_t to) {
    // A process in the kernel's hands (a vfork, a disk wait) may not stop for a while; it is
    // looked at all the same once the time for this round has gone.
    const auto round_until = std::min(m_until, Clock::now() + std::chrono::milliseconds(200));
    for (std::size_t i = from; i < to; ++i) {
      while (!at_rest(m_members[i]) && Clock::now() < round_until) {
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
    }
  }

  // Adds the children of the members in [from, to) (all of them when to is 0); true when any
  // was new.
  bool find_children(std::size_t from, std::size_t to = 0) {
    if (to == 0) to = m_members.size();
    bool found = false;
    for (std::size_t i = from; i < to; ++i) {
      if (has_ended(m_members[i].pidfd.get())) continue;
      const pid_t parent = m_members[i].pid;
      for (const pid_t child : children_of(parent)) {
        if (m_seen.count(child) != 0) continue;
        if (auto known = open_child(child, parent)) found = add(std::move(*known)) || found;
      }
    }
    return found;
  }

  TreeEnd reap_all() {
    TreeEnd end;
    std::vector<bool> done(m_members.size(), false);
    for (;;) {
      bool all_done = true;
      for (std::size_t i = 0; i < m_members.size(); ++i) {
        if (done[i]) continue;
        siginfo_t info{};
        const int fd = m_members[i].pidfd.get();
        if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(fd), &info, WEXITED | WNOHANG) == 0) {
          if (info.si_pid != 0) {
            end.statuses[m_members[i].pid] = wait_status(info);
            done[i] = true;
            continue;
          }
        } else if (errno == ECHILD && send_signal(fd, 0) != 0 && errno == ESRCH) {
          // Not this process's child, and reaped by its own parent.
          done[i] = true;
          continue;
        }
        // Alive yet, or the zombie of a member still ending, which hands it over here.
        all_done = false;
      }
      if (all_done) break;
      if (Clock::now() >= m_until) {
        for (std::size_t i = 0; i < m_members.size(); ++i) {
          if (!done[i] && !has_ended(m_members[i].pidfd.get())) end.left.push_back(m_members[i].pid);
        }
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return end;
  }

  pid_t m_group;
  Clock::time_point m_until;
  std::vector<KnownProcess> m_members;
  std::set<pid_t> m_seen;
};

}  // namespace

FileDescriptor open_pidfd(pid_t pid) {
  return FileDescriptor(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

std::optional<KnownProcess> open_child(pid_t pid, pid_t parent) {
  FileDescriptor pidfd = open_pidfd(pid);
  if (!pidfd) return std::nullopt;
  const auto stat = read_stat(pid);
  if (!stat || stat->parent != parent) return std::nullopt;
  return KnownProcess{pid, std::move(pidfd)};
}

bool is_unreaped_child(int pidfd) {
  siginfo_t info{};
  return ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

bool is_stopped(pid_t pid) {
  const auto stat = read_stat(pid);
  return stat && (stat->state == 'T' || stat->state == 't');
}

bool has_ended(int pidfd) {
  pollfd entry{pidfd, POLLIN, 0};
  return ::poll(&entry, 1, 0) > 0;
}

std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> children;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* folder = ::opendir(tasks.c_str());
  if (folder == nullptr) return children;
  bool listed = false;
  while (const dirent* entry = ::readdir(folder)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    const std::string path = tasks + "/" + entry->d_name + "/children";
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) continue;
    listed = true;
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(file.get(), buffer, sizeof buffer)) > 0;) {
      text.append(buffer, static_cast<std::size_t>(got));
    }
    const char* at = text.c_str();
    for (char* end = nullptr;; at = end) {
      const long child = std::strtol(at, &end, 10);
      if (end == at) break;
      children.push_back(static_cast<pid_t>(child));
    }
  }
  ::closedir(folder);
  if (listed) return children;
  // A kernel without the children lists: the parent links of every process.
  for (const pid_t candidate : all_processes()) {
    const auto stat = read_stat(candidate);
    if (stat && stat->parent == pid) children.push_back(candidate);
  }
  return children;
}

TreeEnd end_process_trees(std::vector<KnownProcess> roots, pid_t group, std::chrono::milliseconds deadline) {
  return Sweep(std::move(roots), group, Clock::now() + deadline).run();
}

}  // namespace yeru::tool_runtime::detail
