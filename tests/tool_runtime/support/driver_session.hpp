#pragma once
// The command driver as a process a test talks to line by line: calls go to its standard
// input, answers and channel messages are read from its standard output as they come, and the
// test decides when and how it ends. Its standard error (log lines) is dropped.

#include "core/json.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace yeru::tool_runtime::testing {

// The driver with a pipe to its standard input and one from its standard output.
class DriverSession {
 public:
  explicit DriverSession(const std::vector<std::string>& args) {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe failed";
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);  // its log lines
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    if (::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
      ADD_FAILURE() << "cannot start " << args[0];
      m_pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    m_input = in[1];
    m_output = out[0];
  }
  ~DriverSession() {
    close_input();
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
    ::close(m_output);
  }
  DriverSession(const DriverSession&) = delete;
  DriverSession& operator=(const DriverSession&) = delete;

  void send(const Json& call) {
    const std::string line = call.dump() + "\n";
    EXPECT_EQ(::write(m_input, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  pid_t pid() const { return m_pid; }
  // The first output line that `wanted` accepts, read within the deadline.
  std::optional<Json> read_until(const std::function<bool(const Json&)>& wanted) {
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + std::chrono::seconds(20);
    for (;;) {
      for (std::size_t end; (end = m_buffer.find('\n')) != std::string::npos;) {
        const Json line = Json::parse(m_buffer.substr(0, end));
        m_buffer.erase(0, end + 1);
        if (wanted(line)) return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      pollfd entry{m_output, POLLIN, 0};
      if (left <= 0 || ::poll(&entry, 1, static_cast<int>(left)) <= 0) return std::nullopt;
      char chunk[4096];
      const ssize_t got = ::read(m_output, chunk, sizeof chunk);
      if (got <= 0) return std::nullopt;
      m_buffer.append(chunk, static_cast<std::size_t>(got));
    }
  }
  void close_input() {
    if (m_input >= 0) ::close(m_input);
    m_input = -1;
  }
  void kill_outright() { ::kill(m_pid, SIGKILL); }
  // Whether the driver ended within the deadline (it is reaped then).
  bool ended() {
    const bool done = yeru::testing::wait_until([&] { return ::waitpid(m_pid, nullptr, WNOHANG) == m_pid; },
                                                std::chrono::seconds(20));
    if (done) m_pid = -1;
    return done;
  }

 private:
  pid_t m_pid = -1;
  int m_input = -1;
  int m_output = -1;
  std::string m_buffer;
};

}  // namespace yeru::tool_runtime::testing
