#pragma once
// What the desktop benchmarks look at from outside the programs they start: processes and
// their trees (resident and proportional memory, threads' context switches), and the X
// display's top-level windows (viewable, and a pixel of their content). Run on a display with
// a window manager.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace bench {

using Clock = std::chrono::steady_clock;

inline double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// The value at fraction `q` (0..1) of the sorted values: nearest rank.
inline double percentile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(std::max(1.0, q * static_cast<double>(values.size()) + 0.999999));
  return values[std::min(values.size(), rank) - 1];
}

inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// A home of the benchmark's own for every program it starts (HOME and the XDG folders), so
// every start finds the same state and nothing of the user's is touched. Removed at the end.
class PrivateHome {
 public:
  PrivateHome() {
    char pattern[] = "/tmp/desktop-bench-XXXXXX";
    if (const char* folder = ::mkdtemp(pattern)) m_folder = folder;
    if (m_folder.empty()) return;
    for (const char* sub : {"home", "data", "config", "cache", "run"}) std::filesystem::create_directories(m_folder / sub);
    std::filesystem::permissions(m_folder / "run", std::filesystem::perms::owner_all);
    ::setenv("HOME", (m_folder / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (m_folder / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (m_folder / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (m_folder / "cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (m_folder / "run").c_str(), 1);
  }
  ~PrivateHome() {
    std::error_code ignored;
    if (!m_folder.empty()) std::filesystem::remove_all(m_folder, ignored);
  }
  PrivateHome(const PrivateHome&) = delete;
  PrivateHome& operator=(const PrivateHome&) = delete;

  bool made() const { return !m_folder.empty(); }

 private:
  std::filesystem::path m_folder;
};

// A started program; its standard input and output are pipes when asked for.
struct Started {
  pid_t pid = -1;
  int input = -1;   // write end of its standard input, or -1
  int output = -1;  // read end of its standard output, or -1
};

inline Started start_program(const std::vector<std::string>& args, bool with_pipes) {
  Started started;
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (with_pipes && ::pipe2(in, O_CLOEXEC) == 0 && ::pipe2(out, O_CLOEXEC) == 0) {
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  if (posix_spawnp(&started.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) started.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (in[0] >= 0) {
    ::close(in[0]);
    ::close(out[1]);
    started.input = in[1];
    started.output = out[0];
  }
  return started;
}

inline void send_line(const Started& started, const std::string& line) {
  const std::string text = line + "\n";
  (void)!::write(started.input, text.data(), text.size());
}

// The first line of the program's output containing `needle`, within the deadline; earlier
// lines are dropped.
inline std::optional<std::string> wait_for_line(const Started& started, const std::string& needle,
                                                std::chrono::milliseconds deadline) {
  static std::map<int, std::string> pending;  // what was read past the last line, per pipe
  std::string& buffer = pending[started.output];
  const auto until = Clock::now() + deadline;
  for (;;) {
    for (auto end = buffer.find('\n'); end != std::string::npos; end = buffer.find('\n')) {
      std::string line = buffer.substr(0, end);
      buffer.erase(0, end + 1);
      if (line.find(needle) != std::string::npos) return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd readable{started.output, POLLIN, 0};
    if (::poll(&readable, 1, static_cast<int>(left)) <= 0) return std::nullopt;
    char chunk[65536];
    const ssize_t got = ::read(started.output, chunk, sizeof chunk);
    if (got <= 0) return std::nullopt;
    buffer.append(chunk, static_cast<std::size_t>(got));
  }
}

// The parent of every process now, read from /proc.
inline std::map<pid_t, pid_t> parents() {
  std::map<pid_t, pid_t> found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  while (const dirent* entry = ::readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    found[pid] = parent;
  }
  ::closedir(proc);
  return found;
}

// `root` and every process below it.
inline std::vector<pid_t> process_tree(pid_t root) {
  const auto parent_of = parents();
  std::vector<pid_t> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (const auto& [pid, parent] : parent_of) {
      if (parent == tree[i]) tree.push_back(pid);
    }
  }
  return tree;
}

// Resident memory in KiB (statm's second field).
inline long resident_kib(pid_t pid) {
  std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
  long size = 0;
  long resident = 0;
  if (!(statm >> size >> resident)) return 0;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// A process's memory in KiB: resident, and proportional (each shared page divided among the
// processes that map it, so a tree's sum counts shared libraries once).
struct Memory {
  long rss_kib = 0;
  long pss_kib = 0;

  Memory& operator+=(const Memory& other) {
    rss_kib += other.rss_kib;
    pss_kib += other.pss_kib;
    return *this;
  }
};

inline Memory memory_of(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  Memory memory;
  for (std::string line; std::getline(rollup, line);) {
    if (line.rfind("Rss:", 0) == 0) memory.rss_kib = std::atol(line.c_str() + 4);
    if (line.rfind("Pss:", 0) == 0) memory.pss_kib = std::atol(line.c_str() + 4);
  }
  return memory;
}

inline Memory memory_of(const std::vector<pid_t>& tree) {
  Memory sum;
  for (const pid_t pid : tree) sum += memory_of(pid);
  return sum;
}

// A thread's wake-ups so far: its voluntary context switches, one each time it went to sleep
// waiting for something and so one for each time it was woken. Being put aside for another
// thread (a non-voluntary switch) is not a wake-up, and a loaded machine would count many.
inline std::optional<long> switches_of_task(const std::filesystem::path& task) {
  std::ifstream status(task / "status");
  const std::string field = "voluntary_ctxt_switches:";
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + field.size());
  }
  return std::nullopt;
}

// The switches of every thread of the processes, by thread id.
inline std::map<pid_t, long> switches_of(const std::vector<pid_t>& processes) {
  std::map<pid_t, long> counts;
  for (const pid_t pid : processes) {
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
      if (const auto count = switches_of_task(task.path())) counts[std::atoi(task.path().filename().c_str())] = *count;
    }
  }
  return counts;
}

// The switches between two looks; a thread first seen in the second counts from its start.
inline long switches_between(const std::map<pid_t, long>& before, const std::map<pid_t, long>& after) {
  long sum = 0;
  for (const auto& [tid, count] : after) {
    const auto earlier = before.find(tid);
    sum += count - (earlier == before.end() ? 0 : earlier->second);
  }
  return sum;
}

inline bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// Ends a started program and waits until every process seen in its tree is gone, so the
// next start finds no instance running.
inline void end_program(Started& started, const std::set<pid_t>& seen = {}) {
  if (started.input >= 0) ::close(started.input);
  if (started.output >= 0) ::close(started.output);
  started.input = started.output = -1;
  if (started.pid <= 0) return;
  ::kill(started.pid, SIGTERM);
  const auto until = Clock::now() + std::chrono::seconds(10);
  int status = 0;
  while (::waitpid(started.pid, &status, WNOHANG) == 0) {
    if (Clock::now() > until) {
      ::kill(started.pid, SIGKILL);
      ::waitpid(started.pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (const pid_t pid : seen) {
    if (pid == started.pid) continue;
    const auto child_until = Clock::now() + std::chrono::seconds(5);
    while (alive(pid) && Clock::now() < child_until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (alive(pid)) ::kill(pid, SIGKILL);
  }
  started.pid = -1;
}

// The display's top-level windows, as a client that watches the root window sees them.
class Display {
 public:
  Display() : m_display(XOpenDisplay(nullptr)) {
    if (m_display == nullptr) return;
    XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });  // windows come and go
    XSelectInput(m_display, DefaultRootWindow(m_display), SubstructureNotifyMask);
    m_role = XInternAtom(m_display, "WM_WINDOW_ROLE", False);
  }
  ~Display() {
    if (m_display != nullptr) XCloseDisplay(m_display);
  }
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;

  bool opened() const { return m_display != nullptr; }

  // Waits up to `timeout` for a change among the root window's children (a frame mapped,
  // unmapped, moved); answers whether one came.
  bool wait_for_change(std::chrono::milliseconds timeout) {
    bool changed = false;
    while (XPending(m_display) > 0) {
      XEvent event;
      XNextEvent(m_display, &event);
      changed = true;
    }
    if (changed) return true;
    pollfd watched{ConnectionNumber(m_display), POLLIN, 0};
    if (::poll(&watched, 1, static_cast<int>(timeout.count())) <= 0) return false;
    while (XPending(m_display) > 0) {
      XEvent event;
      XNextEvent(m_display, &event);
    }
    return true;
  }

  // A viewable window titled `title` with role `role` (any role when empty), searched in
  // the root's children and in the frames the window manager puts around clients.
  std::optional<Window> find_viewable(const std::string& title, const std::string& role) {
    return search(DefaultRootWindow(m_display), title, role, 0);
  }

  // The 0xRRGGBB value of a pixel of the window.
  std::optional<unsigned long> pixel(Window window, int x, int y) {
    XImage* image = XGetImage(m_display, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return std::nullopt;
    const unsigned long value = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return value;
  }

  std::optional<std::pair<int, int>> size(Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(m_display, window, &attributes)) return std::nullopt;
    return std::pair{attributes.width, attributes.height};
  }

 private:
  std::optional<Window> search(Window parent, const std::string& title, const std::string& role, int depth) {
    Window root = 0;
    Window up = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(m_display, parent, &root, &up, &children, &count)) return std::nullopt;
    std::optional<Window> found;
    for (unsigned int i = 0; i < count && !found; ++i) {
      if (matches(children[i], title, role)) {
        found = children[i];
      } else if (depth < 2) {
        found = search(children[i], title, role, depth + 1);
      }
    }
    if (children != nullptr) XFree(children);
    return found;
  }

  bool matches(Window window, const std::string& title, const std::string& role) {
    char* name = nullptr;
    if (!XFetchName(m_display, window, &name) || name == nullptr) return false;
    const bool titled = title == name;
    XFree(name);
    if (!titled) return false;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(m_display, window, &attributes) || attributes.map_state != IsViewable) return false;
    if (role.empty()) return true;
    XTextProperty text;
    if (!XGetTextProperty(m_display, window, &text, m_role) || text.value == nullptr) return false;
    const bool same = role == reinterpret_cast<const char*>(text.value);
    XFree(text.value);
    return same;
  }

  ::Display* m_display;
  Atom m_role = 0;
};

}  // namespace bench
