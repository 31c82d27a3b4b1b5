// Second starts through the real hand-over: the desktop driver runs as the first instance
// under Xvfb with openbox, and each second start is a process of its own, started from a
// folder of its own, that hands its command line over and ends.

#include "e2e/driver_session.hpp"
#include "support/unix_socket_client.hpp"

#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

namespace yeru {
namespace {

using namespace std::chrono_literals;
using yeru::testing::Driver;
using yeru::testing::FirstInstance;
using yeru::testing::TempFolder;
using yeru::testing::TempHome;

constexpr const char* shell_open_path_event = "yeru:open-path";

// The byte rule of the launch link's path and vault: letters, digits and - . / : \ _ ~ stay.
std::string encoded(const std::string& text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || std::string_view("-./:\\_~").find(c) != std::string_view::npos) {
      out += c;
    } else {
      out += '%';
      out += hex[byte >> 4];
      out += hex[byte & 0x0F];
    }
  }
  return out;
}

bool is_launch_event(const Json& line) {
  const std::string name = line.value("event", "");
  return name == "yeru:open-uri" || name == "yeru:open-path";
}

// The `count`-th launch event the running program has emitted, as "name payload".
std::string launch_event(Driver& driver, std::size_t count) {
  std::string found = "none";
  yeru::testing::wait_until([&] {
    std::size_t seen = 0;
    for (const auto& line : driver.lines()) {
      if (is_launch_event(line) && ++seen == count) {
        found = line["event"].get<std::string>() + " " + line["payload"].get<std::string>();
        return true;
      }
    }
    return false;
  });
  return found;
}

// --goto as a second start gives it: the vault tested and made absolute in the start's own
// folder, the target joined to the vault (or, without one, to that folder).
TEST(SecondStarts, ResolveGotoExactlyAsAFirstStartWouldFromTheirOwnFolder) {
  FirstInstance first;
  ASSERT_TRUE(first.window);
  TempFolder base;
  const std::string vault = base.make_dir("vault");
  base.write("vault/sub/b.md", "# b");
  const std::string work = base.make_dir("work");
  const std::string b = base.text();
  // A folder of this name exists only where the running program was started.
  first.home.folder().make_dir("only-there");
  const struct {
    std::string folder;  // where the second start runs
    std::vector<std::string> args;
    std::string event;  // "name payload"
  } cases[] = {
      // an absolute vault, a relative target with a position
      {work, {"--goto", vault, "sub/b.md:3:7"},
       "yeru:open-uri yeru://open?path=" + encoded(vault + "/sub/b.md") + "&vault=" + encoded(vault) + "&line=3&ch=7"},
      // a relative vault, found in the start's folder
      {b, {"--goto", "vault", "sub/b.md:3"},
       "yeru:open-uri yeru://open?path=" + encoded(b + "/vault/sub/b.md") + "&vault=" + encoded(b + "/vault") +
           "&line=3"},
      {work, {"--goto", "../vault", "sub/b.md"},
       "yeru:open-uri yeru://open?path=" + encoded(work + "/../vault/sub/b.md") + "&vault=" + encoded(work + "/../vault")},
      // an absolute target stays as it is, with either vault
      {work, {"--goto", vault, vault + "/sub/b.md:2"},
       "yeru:open-uri yeru://open?path=" + encoded(vault + "/sub/b.md") + "&vault=" + encoded(vault) + "&line=2"},
      {b, {"--goto", "vault", "/elsewhere/x.md"},
       "yeru:open-uri yeru://open?path=/elsewhere/x.md&vault=" + encoded(b + "/vault")},
      // no vault: a relative target means the start's own folder
      {work, {"-g", "notes/a.md:12"}, "yeru:open-uri yeru://open?path=" + encoded(work + "/notes/a.md") + "&line=12"},
      {work, {"-g", "/n/a.md:5:1"}, "yeru:open-uri yeru://open?path=/n/a.md&line=5&ch=1"},
      // a folder that exists only in the running program's folder is no vault here
      {work, {"--goto", "only-there", "c.md"}, "yeru:open-uri yeru://open?path=" + encoded(work + "/c.md")},
      // a lone folder without a position is an open path, also when given relative
      {b, {"--goto", "vault"}, "yeru:open-path " + b + "/vault"},
  };
  std::size_t count = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args) + " from " + c.folder);
    EXPECT_EQ(first.start_again(c.args, c.folder), 0);
    EXPECT_EQ(launch_event(first.driver, ++count), c.event);
  }
}

// The front end's scratch folder is its own: emptying it, or removing it whole, leaves the
// single instance's lock and socket alone.
TEST(SecondStarts, StillHandOverAfterThePageEmptiedItsScratchFolder) {
  FirstInstance first;
  ASSERT_TRUE(first.window);
  first.driver.send({{"id", "dir"}, {"cmd", "temp_file_dir"}});
  const auto dir = first.driver.answer("dir");
  ASSERT_TRUE(dir && (*dir)["ok"].is_string()) << (dir ? dir->dump() : "no answer");
  const std::string scratch = (*dir)["ok"];
  struct stat status {};
  ASSERT_EQ(::lstat(scratch.c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  std::ofstream(scratch + "/draft.md") << "x";

  first.driver.send({{"id", "rm"}, {"cmd", "remove_path"}, {"args", {{"path", scratch}}}});
  EXPECT_EQ((*first.driver.answer("rm"))["ok"], nullptr);
  TempFolder elsewhere;
  const std::string note = elsewhere.write("a.md", "# a");
  EXPECT_EQ(first.start_again({"a.md"}, elsewhere.text()), 0);
  EXPECT_EQ(launch_event(first.driver, 1), "yeru:open-path " + note);

  // The folder is there again for the page's next use.
  first.driver.send({{"id", "again"}, {"cmd", "temp_file_dir"}});
  EXPECT_EQ((*first.driver.answer("again"))["ok"], scratch);
  EXPECT_EQ(::lstat(scratch.c_str(), &status), 0);
}

// A local client of the running program's socket that trickles a byte a second for its
// first five seconds and then sends nothing more, held until the end of the test.
class TricklingClient {
 public:
  explicit TricklingClient(const std::filesystem::path& socket_path)
      : m_fd(yeru::testing::connect_unix_socket(socket_path)) {
    m_thread = std::thread([this] {
      for (int i = 0; i < 50 && !m_stop.load(); ++i) {
        if (i % 10 == 0) (void)::send(m_fd, " ", 1, MSG_NOSIGNAL);
        std::this_thread::sleep_for(100ms);
      }
    });
  }
  ~TricklingClient() {
    m_stop.store(true);
    m_thread.join();
    if (m_fd >= 0) ::close(m_fd);
  }
  TricklingClient(const TricklingClient&) = delete;
  TricklingClient& operator=(const TricklingClient&) = delete;
  bool connected() const { return m_fd >= 0; }

 private:
  int m_fd;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// A client that trickles ahead of a real second start does not hold it up, and the start's
// exit code says what happened: 0, and the note opened once.
TEST(SecondStarts, AStartBehindATricklingClientIsTakenAndEndsWithCodeZero) {
  FirstInstance first;
  ASSERT_TRUE(first.window);
  const TricklingClient trickling(first.home.runtime_dir() / "yeru" / "com.yeru.editor.sock");
  ASSERT_TRUE(trickling.connected());
  TempFolder elsewhere;
  const std::string note = elsewhere.write("a.md", "# a");
  EXPECT_EQ(first.start_again({"a.md"}, elsewhere.text()), 0);
  EXPECT_EQ(launch_event(first.driver, 1), "yeru:open-path " + note);
  std::size_t events = 0;
  for (const auto& line : first.driver.lines()) events += is_launch_event(line) ? 1 : 0;
  EXPECT_EQ(events, 1u);
}

// Lets the second starts of one test carry more than the default 2 MiB of arguments and
// environment (the kernel allows a quarter of the stack limit); restored afterwards.
class LargerArgumentSpace {
 public:
  LargerArgumentSpace() {
    ::getrlimit(RLIMIT_STACK, &m_saved);
    rlimit larger = m_saved;
    larger.rlim_cur = m_saved.rlim_max == RLIM_INFINITY ? 64u << 20 : std::min<rlim_t>(m_saved.rlim_max, 64u << 20);
    ::setrlimit(RLIMIT_STACK, &larger);
  }
  ~LargerArgumentSpace() { ::setrlimit(RLIMIT_STACK, &m_saved); }

 private:
  rlimit m_saved{};
};

// A glob over a large notes folder: 2 MB of arguments reach the running program whole.
TEST(SecondStarts, HandOverTwoMegabytesOfArguments) {
  FirstInstance first;
  ASSERT_TRUE(first.window);
  TempFolder elsewhere;
  const LargerArgumentSpace space;
  std::vector<std::string> args;
  std::size_t bytes = 0;
  for (int i = 0; bytes < 2'000'000; ++i) {
    args.push_back("notes/" + std::string(200, 'n') + "-" + std::to_string(i) + ".md");
    bytes += args.back().size() + 1;
  }
  // Only the last one exists, so the program must have read every argument to find it.
  const std::string note = elsewhere.write("notes/last.md", "# last");
  args.emplace_back("notes/last.md");
  EXPECT_EQ(first.start_again(args, elsewhere.text()), 0);
  EXPECT_EQ(launch_event(first.driver, 1), "yeru:open-path " + note);
  // Only the one program runs: no second main window came up.
  EXPECT_EQ(yeru::testing::visible_main_windows().size(), 1u);
}

// Runs the program to its end with its standard error in `errors`; answers its exit code, or
// none when it still runs at the deadline (it is then killed).
std::optional<int> run_to_end(const std::vector<std::string>& args, const std::string& folder,
                              const std::filesystem::path& errors) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  if (!yeru::testing::wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 30s)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return std::nullopt;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A start that finds the program running but cannot hand over (here the lock is held by a
// process that never listens) says why and ends with an error, without loading the program.
TEST(SecondStarts, AFailedHandOverEndsTheStartWithAnErrorInsteadOfRunningBesideIt) {
  TempHome home;
  const auto folder = home.runtime_dir() / "yeru";
  std::filesystem::create_directories(folder);
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  const int lock = ::open((folder / "com.yeru.editor.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  const auto errors = home.home() / "errors.txt";
  const auto code = run_to_end({YERU_DESKTOP_DRIVER, "a.md"}, home.folder().text(), errors);
  ::close(lock);
  ASSERT_TRUE(code) << "the second start kept running";
  const std::string said = yeru::testing::file_content(errors.string());
  EXPECT_EQ(*code, 1) << said;
  EXPECT_NE(said.find("[yeru] the running program did not take this start: "), std::string::npos) << said;
}

// The paths the program emitted as "yeru:open-path", each as often as it was emitted.
std::map<std::string, int> opened_paths(Driver& driver) {
  std::map<std::string, int> opened;
  for (const auto& line : driver.lines()) {
    if (line.value("event", "") == shell_open_path_event && line["payload"].is_string()) ++opened[line["payload"]];
  }
  return opened;
}

// Starts arrive while the running program quits (SIGTERM): each start either ends with 0 and
// its note is opened exactly once, by the old program or by a new one, or it is that new
// program itself, started once the old one was gone. None is told it was taken and then
// dropped, and none fails because it came at the wrong moment.
TEST(SecondStarts, StartsThatReachAQuittingProgramAreActedOnOrStartItAnew) {
  auto first = std::make_unique<FirstInstance>();
  ASSERT_TRUE(first->window);
  TempFolder notes;
  constexpr int count = 40;
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) paths.push_back(notes.write("n" + std::to_string(i) + ".md", "# n"));
  std::vector<std::unique_ptr<Driver>> starts;
  for (int i = 0; i < count; ++i) {
    starts.push_back(std::make_unique<Driver>(std::vector<std::string>{first->program_path, "n" + std::to_string(i) + ".md"},
                                              notes.text()));
    if (i == count / 4) ::kill(first->driver.pid(), SIGTERM);
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(first->driver.exit_code(20s)) << "the first program did not end on SIGTERM";
  auto opened = opened_paths(first->driver);

  // Every start has ended or has become the program; at most one becomes it.
  const auto is_program = [](Driver& start) {
    return start.wait_for([](const Json& line) { return line.contains("started"); }, 0s).has_value();
  };
  std::optional<std::size_t> new_program;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    std::optional<int> code;
    ASSERT_TRUE(yeru::testing::wait_until(
        [&] {
          code = starts[i]->exit_code(0s);
          return code.has_value() || is_program(*starts[i]);
        },
        40s))
        << "the start neither ended nor became the program";
    if (code) {
      EXPECT_EQ(*code, 0);
    } else {
      EXPECT_FALSE(new_program) << "two programs run";
      new_program = i;
    }
  }
  // The new program opens its own note as a first start does (its pending path, until a start
  // handed to it replaces it), and the starts it took as events (each emitted as the start is
  // told, so give the last lines a moment).
  std::optional<std::string> own_note;
  if (new_program) {
    Driver& program = *starts[*new_program];
    own_note = paths[*new_program];
    program.send({{"id", "pending"}, {"cmd", "take_pending_path"}});
    const auto pending = program.answer("pending");
    ASSERT_TRUE(pending);
    const auto emitted = opened_paths(program);
    EXPECT_TRUE((*pending)["ok"] == *own_note || emitted.contains((*pending)["ok"].get<std::string>()))
        << pending->dump();
  }
  const auto all_opened = [&] {
    auto all = opened;
    if (own_note) ++all[*own_note];
    if (new_program) {
      for (const auto& [path, times] : opened_paths(*starts[*new_program])) all[path] += times;
    }
    return all;
  };
  yeru::testing::wait_until([&] {
    auto all = all_opened();
    return std::all_of(paths.begin(), paths.end(), [&](const std::string& path) { return all[path] > 0; });
  });
  auto all = all_opened();
  for (const auto& path : paths) EXPECT_EQ(all[path], 1) << path;
}

}  // namespace
}  // namespace yeru
