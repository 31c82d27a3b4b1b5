// The desktop program's launch requests end to end: the desktop driver (the real start-up,
// GTK backend and shell) on Xvfb with openbox, second starts as separate processes, deep
// links through gio and a desktop entry, and the window manager's own record of the active
// window.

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

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

extern char** environ;

namespace yeru {
namespace {

using namespace std::chrono_literals;
using yeru::testing::run_program;
using yeru::testing::TempFolder;
using yeru::testing::TempHome;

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
      if (!yeru::testing::wait_until([&] { return reaped(); }, 10s)) {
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
    if (!yeru::testing::wait_until([&] { return reaped(); }, deadline)) return std::nullopt;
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
std::vector<unsigned long> visible_main_windows() {
  yeru::testing::ChildProcess search({"xdotool", "search", "--onlyvisible", "--name", "^Yeru$"});
  const auto output = search.finish().second;
  std::vector<unsigned long> ids;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    const auto id = std::stoul(line);
    yeru::testing::ChildProcess xprop({"xprop", "-id", std::to_string(id), "WM_WINDOW_ROLE"});
    if (xprop.finish().second.find("\"main\"") != std::string::npos) ids.push_back(id);
  }
  return ids;
}

// The visible main window's X id, once the window manager shows it.
std::optional<unsigned long> main_window_id() {
  std::optional<unsigned long> id;
  yeru::testing::wait_until(
      [&] {
        const auto ids = visible_main_windows();
        if (ids.empty()) return false;
        id = ids.front();
        return true;
      },
      20s);
  return id;
}

std::optional<unsigned long> active_window() {
  yeru::testing::ChildProcess xprop({"xprop", "-root", "_NET_ACTIVE_WINDOW"});
  const auto [code, output] = xprop.finish();
  const auto hash = output.find("# ");
  if (code != 0 || hash == std::string::npos) return std::nullopt;
  return std::stoul(output.substr(hash + 2), nullptr, 16);
}

bool becomes_active(unsigned long window) {
  return yeru::testing::wait_until([&] { return active_window() == window; }, 10s);
}

// A running first instance with its main window revealed, in a home of its own.
struct FirstInstance {
  FirstInstance() : driver({YERU_DESKTOP_DRIVER}, home.folder().text()) {
    EXPECT_TRUE(driver.wait_for([](const Json& line) { return line.contains("started"); }));
    window = main_window_id();
    EXPECT_TRUE(window) << "the main window was never shown";
  }

  // Starts the program again from `folder`; answers its exit code.
  std::optional<int> start_again(const std::vector<std::string>& args, const std::string& folder) {
    std::vector<std::string> command{YERU_DESKTOP_DRIVER};
    command.insert(command.end(), args.begin(), args.end());
    Driver second(command, folder);
    return second.exit_code(30s);
  }

  // Another window takes the focus (minimizing the main window).
  void look_away() {
    run_program({"xdotool", "windowminimize", "--sync", std::to_string(*window)});
  }

  TempHome home;
  Driver driver;
  std::optional<unsigned long> window;
};

TEST(LaunchRequests, ASecondStartFromAnotherFolderOpensItsRelativePathAndFocusesTheMainWindow) {
  FirstInstance first;
  ASSERT_TRUE(first.window);
  TempFolder elsewhere;
  const std::string note = elsewhere.write("notes/a.md", "# a");
  first.look_away();
  EXPECT_EQ(first.start_again({"notes/a.md"}, elsewhere.text()), 0);
  const auto event = first.driver.wait_for_event("yeru:open-path");
  ASSERT_TRUE(event);
  EXPECT_EQ((*event)["payload"], note);
  EXPECT_TRUE(becomes_active(*first.window)) << "active: " << active_window().value_or(0);
  // The path also waits for the page, once.
  first.driver.send({{"id", 1}, {"cmd", "take_pending_path"}});
  EXPECT_EQ((*first.driver.answer(1))["ok"], note);
  first.driver.send({{"id", 2}, {"cmd", "take_pending_path"}});
  EXPECT_EQ((*first.driver.answer(2))["ok"], nullptr);
}

TEST(LaunchRequests, BadSecondStartsOpenNothingButStillFocus) {
  FirstInstance first;
  ASSERT_TRUE(first.window);
  TempFolder elsewhere;
  elsewhere.write("a\xFF.md", "x");
  first.look_away();
  EXPECT_EQ(first.start_again({"a\xFF.md"}, elsewhere.text()), 0);
  EXPECT_TRUE(becomes_active(*first.window));
  first.look_away();
  EXPECT_EQ(first.start_again({"/" + std::string(5000, 'x') + ".md"}, elsewhere.text()), 0);
  EXPECT_TRUE(becomes_active(*first.window));
  EXPECT_FALSE(first.driver.wait_for_event("yeru:open-path", 1s));
  // Bad values of the page's commands answer their errors through the dispatcher.
  first.driver.send({{"id", "bg"}, {"cmd", "set_window_background"}, {"args", {{"color", "#12345g"}}}});
  EXPECT_EQ((*first.driver.answer("bg"))["err"], "invalid digit found in string");
}

TEST(LaunchRequests, ADeepLinkOpenedByGioReachesTheRunningProgram) {
  FirstInstance first;
  ASSERT_TRUE(first.window);
  // The scheme's desktop entry and its default, as the program's registration writes them.
  const auto applications = first.home.data_home() / "applications";
  std::filesystem::create_directories(applications);
  std::ofstream(applications / "yeru-test-url.desktop")
      << "[Desktop Entry]\nType=Application\nName=Yeru\nNoDisplay=true\nExec=" << YERU_DESKTOP_DRIVER
      << " %u\nMimeType=x-scheme-handler/yeru;\n";
  std::ofstream(first.home.config_home() / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/yeru=yeru-test-url.desktop\n";
  first.look_away();
  run_program({"gio", "open", "yeru://open?path=%2Fnotes%2Fb.md&line=3"});
  const auto event = first.driver.wait_for_event("yeru:open-uri", 30s);
  ASSERT_TRUE(event);
  EXPECT_EQ((*event)["payload"], "yeru://open?path=%2Fnotes%2Fb.md&line=3");
  EXPECT_TRUE(becomes_active(*first.window));
  first.driver.send({{"id", 1}, {"cmd", "take_pending_uri"}});
  EXPECT_EQ((*first.driver.answer(1))["ok"], "yeru://open?path=%2Fnotes%2Fb.md&line=3");
}

// What the dynamic loader loaded for the process `pid` that ran with LD_DEBUG=files and
// LD_DEBUG_OUTPUT=`prefix`.
std::string loaded_files(const std::filesystem::path& prefix, pid_t pid) {
  std::ifstream trace(prefix.string() + "." + std::to_string(pid));
  std::stringstream text;
  text << trace.rdbuf();
  return text.str();
}

// The loading of the desktop libraries costs a start far more than its hand-over, so a
// second start must hand over before it loads any of them.
TEST(LaunchRequests, ASecondStartHandsOverWithoutLoadingTheDesktopLibraries) {
  FirstInstance first;
  ASSERT_TRUE(first.window);
  TempFolder elsewhere;
  const std::string note = elsewhere.write("b.md", "# b");
  const auto trace = elsewhere.path() / "loaded";
  first.home.set_variable("LD_DEBUG", "files");
  first.home.set_variable("LD_DEBUG_OUTPUT", trace.string());
  pid_t second_pid = -1;
  {
    Driver second({YERU_DESKTOP_DRIVER, "b.md"}, elsewhere.text());
    second_pid = second.pid();
    EXPECT_EQ(second.exit_code(30s), 0);
  }
  first.home.set_variable("LD_DEBUG", "");
  const auto event = first.driver.wait_for_event("yeru:open-path");
  ASSERT_TRUE(event);
  EXPECT_EQ((*event)["payload"], note);
  const std::string loaded = loaded_files(trace, second_pid);
  EXPECT_NE(loaded.find("libc.so"), std::string::npos) << "no trace of the loader: " << loaded;
  for (const char* library : {"desktop_driver_host", "libgtk-3", "libwebkit2gtk", "libglib-2.0", "libsecret"}) {
    EXPECT_EQ(loaded.find(library), std::string::npos) << library << " was loaded:\n" << loaded;
  }
}

// The program proper is looked for beside the executable itself, wherever a link to it lies;
// without it a start says so and ends with the start-up failure code.
TEST(Launcher, FindsTheProgramBesideTheExecutableThroughALinkAndEndsWhenItIsMissing) {
  TempHome home;
  const auto linked = home.folder().path() / "bin" / "yeru";
  std::filesystem::create_directories(linked.parent_path());
  std::filesystem::create_symlink(YERU_DESKTOP_DRIVER, linked);
  {
    Driver through_link({linked.string()}, home.folder().text());
    EXPECT_TRUE(through_link.wait_for([](const Json& line) { return line.contains("started"); }));
  }
  const auto alone = home.folder().path() / "alone" / "yeru";
  std::filesystem::create_directories(alone.parent_path());
  std::filesystem::copy_file(YERU_DESKTOP_DRIVER, alone);
  Driver without_program({alone.string()}, home.folder().text());
  EXPECT_EQ(without_program.exit_code(30s), 101);
  EXPECT_TRUE(without_program.lines().empty());
}

// The engine's page processes among the children of `parent`.
std::vector<pid_t> page_processes(pid_t parent) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    const auto open = line.find('(');
    if (close == std::string::npos || open == std::string::npos) continue;
    const std::string command = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && command.starts_with("WebKitWebProces")) found.push_back(std::stoi(name));
  }
  return found;
}

TEST(MainWindowLife, AKilledPageProcessIsLoggedAndThePageLoadedAgain) {
  FirstInstance first;
  ASSERT_TRUE(first.window);
  std::vector<pid_t> pages;
  ASSERT_TRUE(yeru::testing::wait_until([&] { return !(pages = page_processes(first.driver.pid())).empty(); }, 20s));
  for (const pid_t page : pages) ::kill(page, SIGKILL);
  const auto crash_log = first.home.app_data() / "crash.log";
  EXPECT_TRUE(yeru::testing::wait_until(
      [&] {
        std::ifstream log(crash_log);
        std::stringstream text;
        text << log.rdbuf();
        return text.str().find("page process of window main ended (crashed)") != std::string::npos;
      },
      20s));
  // A new page process serves the page again, and the page speaks to the program.
  EXPECT_TRUE(yeru::testing::wait_until(
      [&] {
        const auto now = page_processes(first.driver.pid());
        return !now.empty() && now != pages;
      },
      20s));
}

TEST(MainWindowLife, InBackgroundModeACloseHidesTheWindowAndASecondStartBringsItBack) {
  FirstInstance first;
  ASSERT_TRUE(first.window);
  first.driver.send({{"id", 1}, {"cmd", "set_background_mode"}, {"args", {{"enabled", true}}}});
  EXPECT_EQ((*first.driver.answer(1))["ok"], nullptr);
  run_program({"xdotool", "windowactivate", "--sync", std::to_string(*first.window), "key", "--clearmodifiers", "alt+F4"});
  EXPECT_TRUE(yeru::testing::wait_until(
      [] { return visible_main_windows().empty(); },
      10s))
      << "the main window stayed visible";
  EXPECT_FALSE(first.driver.exit_code(1s));
  TempFolder elsewhere;
  EXPECT_EQ(first.start_again({}, elsewhere.text()), 0);
  EXPECT_TRUE(becomes_active(*first.window));
}

TEST(MainWindowLife, ClosingTheMainWindowEndsTheProgramWithCodeZero) {
  FirstInstance first;
  ASSERT_TRUE(first.window);
  run_program({"xdotool", "windowactivate", "--sync", std::to_string(*first.window), "key", "--clearmodifiers", "alt+F4"});
  EXPECT_EQ(first.driver.exit_code(20s), 0);
}

// The role and _NET_WM_STATE of each visible splash window.
std::vector<std::string> visible_splash_states() {
  yeru::testing::ChildProcess search({"xdotool", "search", "--onlyvisible", "--name", "^Yeru$"});
  const auto output = search.finish().second;
  std::vector<std::string> states;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    yeru::testing::ChildProcess xprop({"xprop", "-id", line, "WM_WINDOW_ROLE", "_NET_WM_STATE"});
    auto text = xprop.finish().second;
    if (text.find("\"splash\"") != std::string::npos) states.push_back(std::move(text));
  }
  return states;
}

TEST(SplashDesktop, ShowsAboveTheOthersOffTheTaskbarWithoutTheFocusAndGoesWithTheReveal) {
  TempHome home;
  Driver driver({YERU_DESKTOP_DRIVER}, home.folder().text());
  std::optional<std::string> splash;
  yeru::testing::wait_until([&] {
    for (const auto& state : visible_splash_states()) {
      if (state.find("_NET_WM_STATE_SKIP_TASKBAR") != std::string::npos) splash = state;
    }
    return splash.has_value();
  });
  ASSERT_TRUE(splash) << "no splash window was shown";
  EXPECT_NE(splash->find("_NET_WM_STATE_ABOVE"), std::string::npos) << *splash;
  EXPECT_NE(splash->find("_NET_WM_STATE_SKIP_PAGER"), std::string::npos) << *splash;
  EXPECT_EQ(splash->find("_NET_WM_STATE_FOCUSED"), std::string::npos) << *splash;
  // The page reveals the main window, and the reveal closes the splash.
  const auto main_window = main_window_id();
  ASSERT_TRUE(main_window);
  EXPECT_TRUE(yeru::testing::wait_until([] { return visible_splash_states().empty(); }));
}

TEST(SplashDesktop, ABackgroundStartShowsNoWindowAtAll) {
  TempHome home;
  Driver driver({YERU_DESKTOP_DRIVER, "--background"}, home.folder().text());
  ASSERT_TRUE(driver.wait_for([](const Json& line) { return line.contains("started"); }));
  // The page asks for the reveal at once; in the background it shows nothing.
  const auto shown = yeru::testing::wait_until(
      [] {
        yeru::testing::ChildProcess search({"xdotool", "search", "--onlyvisible", "--name", "^Yeru$"});
        return !search.finish().second.empty();
      },
      3s);
  EXPECT_FALSE(shown);
  EXPECT_FALSE(driver.exit_code(0s));
}

}  // namespace
}  // namespace yeru
