#pragma once
// The desktop driver as end-to-end tests run it under Xvfb and openbox: a driver process with
// JSON lines in and out, the window manager's view of the main window, and a running first
// instance in a home of its own.

#include "core/json.hpp"
#include "support/child_process.hpp"
#include "support/temp_folder.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace yeru::testing {

using namespace std::chrono_literals;

// A driver process: lines in on its standard input, lines out collected by a reader thread.
class Driver {
 public:
  Driver(const std::vector<std::string>& args, const std::string& folder) {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    m_input = in[1];
    m_reader = std::thread([this, fd = out[0]] { read_lines(fd); });
  }
  ~Driver() {
    if (m_pid > 0 && !m_ended) {
      ::kill(m_pid, SIGTERM);
      if (!wait_until([&] { return reaped(); }, 10s)) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
      }
    }
    ::close(m_input);
    m_reader.join();
  }
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  pid_t pid() const { return m_pid; }

  void send(const Json& line) {
    const std::string text = line.dump() + "\n";
    (void)!::write(m_input, text.data(), text.size());
  }

  // The first line since the start that `accept` takes, within the deadline.
  std::optional<Json> wait_for(const std::function<bool(const Json&)>& accept, std::chrono::seconds deadline = 20s) {
    std::unique_lock lock(m_mutex);
    std::optional<Json> found;
    m_changed.wait_for(lock, deadline, [&] {
      for (const auto& line : m_lines) {
        if (accept(line)) {
          found = line;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  std::optional<Json> wait_for_event(const std::string& name, std::chrono::seconds deadline = 20s) {
    return wait_for([&](const Json& line) { return line.value("event", "") == name; }, deadline);
  }
  std::optional<Json> answer(const Json& id) {
    return wait_for([&](const Json& line) { return line.contains("id") && line["id"] == id; });
  }
  std::vector<Json> lines() {
    std::lock_guard lock(m_mutex);
    return m_lines;
  }

  // The exit code once the process has ended by itself.
  std::optional<int> exit_code(std::chrono::seconds deadline) {
    if (!wait_until([&] { return reaped(); }, deadline)) return std::nullopt;
    return m_status;
  }

 private:
  bool reaped() {
    if (m_ended) return true;
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) != m_pid) return false;
    m_ended = true;
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
  }

  void read_lines(int fd) {
    std::string pending;
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got <= 0) break;
      pending.append(buffer, static_cast<std::size_t>(got));
      for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        auto parsed = parse_json(pending.substr(0, end));
        pending.erase(0, end + 1);
        if (!parsed) continue;
        std::lock_guard lock(m_mutex);
        m_lines.push_back(*parsed);
        m_changed.notify_all();
      }
    }
    ::close(fd);
  }

  pid_t m_pid = -1;
  int m_input = -1;
  bool m_ended = false;
  int m_status = -1;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Json> m_lines;
  std::thread m_reader;
};

// The visible windows titled "Yeru" whose role is "main" (the splash has the same title).
inline std::vector<unsigned long> visible_main_windows() {
  ChildProcess search({"xdotool", "search", "--onlyvisible", "--name", "^Yeru$"});
  const auto output = search.finish().second;
  std::vector<unsigned long> ids;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    const auto id = std::stoul(line);
    ChildProcess xprop({"xprop", "-id", std::to_string(id), "WM_WINDOW_ROLE"});
    if (xprop.finish().second.find("\"main\"") != std::string::npos) ids.push_back(id);
  }
  return ids;
}

// The visible main window's X id, once the window manager shows it.
inline std::optional<unsigned long> main_window_id() {
  std::optional<unsigned long> id;
  wait_until(
      [&] {
        const auto ids = visible_main_windows();
        if (ids.empty()) return false;
        id = ids.front();
        return true;
      },
      20s);
  return id;
}

inline std::optional<unsigned long> active_window() {
  ChildProcess xprop({"xprop", "-root", "_NET_ACTIVE_WINDOW"});
  const auto [code, output] = xprop.finish();
  const auto hash = output.find("# ");
  if (code != 0 || hash == std::string::npos) return std::nullopt;
  return std::stoul(output.substr(hash + 2), nullptr, 16);
}

// The named numbers xwininfo prints for a window ("Width", "Absolute upper-left X", ...), in
// the order asked; none when a name is missing.
inline std::optional<std::vector<long>> window_info(const std::string& window,
                                                    std::initializer_list<const char*> names) {
  ChildProcess info({"xwininfo", "-id", window});
  const std::string text = info.finish().second;
  std::vector<long> numbers;
  for (const char* name : names) {
    std::smatch match;
    if (!std::regex_search(text, match, std::regex(std::string(name) + R"(:\s+(-?\d+))"))) return std::nullopt;
    numbers.push_back(std::stol(match[1]));
  }
  return numbers;
}

inline bool becomes_active(unsigned long window) {
  return wait_until([&] { return active_window() == window; }, 10s);
}

// A running first instance with its main window revealed, in a home of its own.
struct FirstInstance {
  explicit FirstInstance(std::string program = YERU_DESKTOP_DRIVER)
      : program_path(std::move(program)), driver({program_path}, home.folder().text()) {
    EXPECT_TRUE(driver.wait_for([](const Json& line) { return line.contains("started"); }));
    window = main_window_id();
    EXPECT_TRUE(window) << "the main window was never shown";
  }

  // Starts the program again from `folder`; answers its exit code.
  std::optional<int> start_again(const std::vector<std::string>& args, const std::string& folder) {
    std::vector<std::string> command{program_path};
    command.insert(command.end(), args.begin(), args.end());
    Driver second(command, folder);
    return second.exit_code(30s);
  }

  // Another window takes the focus (minimizing the main window).
  void look_away() {
    run_program({"xdotool", "windowminimize", "--sync", std::to_string(*window)});
  }

  const std::string program_path;
  TempHome home;
  Driver driver;
  std::optional<unsigned long> window;
};

}  // namespace yeru::testing
