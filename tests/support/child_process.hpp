#pragma once
// Other programs a desktop test drives (xdotool, xrandr, xclip, secret-tool, the keyring
// daemon): started without a shell, their output read, stopped by the test that started them.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace yeru::testing {

class ChildProcess {
 public:
  // Starts `args` (looked up in PATH) with `input` on its standard input (then closed) and
  // its standard output captured (else dropped).
  ChildProcess(const std::vector<std::string>& args, const std::string& input = "", bool capture_output = true) {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe failed";
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    if (capture_output) {
      posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    } else {
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    if (posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
      ADD_FAILURE() << "cannot start " << args[0];
      m_pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (!input.empty()) (void)!::write(in[1], input.data(), input.size());
    ::close(in[1]);
    m_output = out[0];
  }
  ~ChildProcess() {
    stop();
    if (m_output >= 0) ::close(m_output);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return m_pid; }

  // Waits for the end (killing it after the deadline); its exit code and output.
  std::pair<int, std::string> finish(std::chrono::seconds deadline = std::chrono::seconds(20)) {
    std::string output;
    std::thread reader([&] {
      char buffer[65536];
      for (ssize_t n; (n = ::read(m_output, buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<std::size_t>(n));
    });
    const auto until = std::chrono::steady_clock::now() + deadline;
    int status = 0;
    while (m_pid > 0 && ::waitpid(m_pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > until) {
        ADD_FAILURE() << "a child process did not end in time";
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    m_pid = -1;
    reader.join();
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
  }

  void stop() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
  }

 private:
  pid_t m_pid = -1;
  int m_output = -1;
};

// Runs a program to its end; its output, or a test failure when it fails.
inline std::string run_program(const std::vector<std::string>& args, const std::string& input = "") {
  ChildProcess child(args, input);
  auto [code, output] = child.finish();
  EXPECT_EQ(code, 0) << args[0] << " " << (args.size() > 1 ? args[1] : "");
  return output;
}

}  // namespace yeru::testing
