// A tool's process tree is held by the kernel (a PID namespace whose init the program holds):
// whatever the tool does to its supervisor or however its children detach, tool_kill ends all
// of it, answers once it is gone, and the exit message comes once. Where the system refuses
// namespaces the program falls back to tracking the tree itself; the tests that hold on both
// paths run on both, the fallback forced through its seam.

#include "support/child_process.hpp"
#include "tool_runtime/policy_commands.hpp"
#include "tool_runtime/support/tool_calls.hpp"
#include "tool_runtime/tool_process.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace yeru::tool_runtime {
namespace {

using yeru::testing::wait_until;

class ContainmentTest : public ::testing::Test, public testing::ToolCalls {
 protected:
  // The process id the tool printed as its first line on the channel.
  pid_t printed_pid(std::uint32_t channel) {
    EXPECT_TRUE(printed(channel, "\n"));
    const std::string out = stream_bytes(events(channel), "stdout");
    return std::stoi(out.substr(0, out.find('\n')));
  }
};

using testing::Containment;

class BothPathsTest : public ContainmentTest, public ::testing::WithParamInterface<Containment> {
 protected:
  testing::ContainmentScope m_path{GetParam()};
};

std::string path_name(const ::testing::TestParamInfo<Containment>& info) { return testing::containment_name(info.param); }

// The tool starts a daemon in a session of its own, kills its supervisor after a delay and
// exits: the daemon's parents are all gone. tool_kill still ends it, and answers once it has.
TEST_F(ContainmentTest, ADaemonWhoseParentsAreGoneEndsWithToolKill) {
  std::uint32_t channel = 50;
  for (const char* delay : {"0", "0.3", "0.6"}) {
    SCOPED_TRACE(delay);
    ++channel;
    const auto handle = spawn(channel, {"escape", delay});
    ASSERT_NE(handle, 0U);
    const pid_t daemon = printed_pid(channel);
    // The tool has done what it does and exited.
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(std::stod(delay) * 1000) + 300));
    EXPECT_EQ(kill(handle, "timeout"), "ok null");
    EXPECT_TRUE(testing::process_reaped(daemon)) << "the daemon " << daemon << " outlived tool_kill";
    const auto seen = events_until_exit(channel, std::chrono::seconds(5));
    EXPECT_EQ(exits_in(seen), 1);
    EXPECT_EQ(exit_of(seen)["reason"], "timeout");
    EXPECT_EQ(kill(handle, nullptr), "ok null");
    EXPECT_TRUE(table_empty());
    EXPECT_EQ(testing::zombie_children(), std::vector<pid_t>{});
    if (!testing::process_reaped(daemon)) ::kill(daemon, SIGKILL);
  }
}

// Twenty such tools at once: every daemon ends with its tool's tool_kill.
TEST_F(ContainmentTest, TwentyDaemonsWhoseParentsAreGoneAllEnd) {
  constexpr std::uint32_t tools = 20;
  std::vector<std::uint64_t> handles;
  std::vector<pid_t> daemons;
  for (std::uint32_t channel = 60; channel < 60 + tools; ++channel) handles.push_back(spawn(channel, {"escape", "0.2"}));
  for (std::uint32_t channel = 60; channel < 60 + tools; ++channel) daemons.push_back(printed_pid(channel));
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  std::vector<std::thread> killers;
  for (const auto handle : handles) killers.emplace_back([this, handle] { EXPECT_EQ(kill(handle, nullptr), "ok null"); });
  for (auto& killer : killers) killer.join();
  for (const pid_t daemon : daemons) {
    EXPECT_TRUE(testing::process_reaped(daemon)) << "the daemon " << daemon << " outlived tool_kill";
    ::kill(daemon, SIGKILL);
  }
  for (std::uint32_t channel = 60; channel < 60 + tools; ++channel) {
    EXPECT_EQ(exits_in(events_until_exit(channel, std::chrono::seconds(5))), 1) << channel;
  }
  EXPECT_TRUE(table_empty());
}

// Tracing the supervisor would stop it beyond the reach of any signal; the tool, run as
// whoever runs the program (root too), cannot.
TEST_F(ContainmentTest, AToolCannotTraceItsSupervisor) {
  const auto handle = spawn(70, {"trace-parent"});
  ASSERT_NE(handle, 0U);
  ASSERT_TRUE(wait_until([&] { return !stream_bytes(events(70), "stdout").empty(); }));
  EXPECT_EQ(stream_bytes(events(70), "stdout"), "refused\n");
  EXPECT_EQ(kill(handle, nullptr), "ok null");
  EXPECT_EQ(exits_in(events_until_exit(70, std::chrono::seconds(5))), 1);
}

// The fallback cannot find a daemon whose parents are all gone, but tool_kill still answers,
// and the exit message comes once though the daemon holds the output.
TEST_F(ContainmentTest, TheFallbackAnswersAndSendsTheExitOnceThoughADaemonHoldsTheOutput) {
  const testing::ContainmentScope tracking(Containment::tracking);
  const auto handle = spawn(71, {"escape", "0.2"});
  const pid_t daemon = printed_pid(71);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(kill(handle, nullptr), "ok null");
  EXPECT_EQ(exits_in(events_until_exit(71, std::chrono::seconds(5))), 1);
  EXPECT_TRUE(table_empty());
  ::kill(daemon, SIGKILL);
}

// While a tool runs, what the program's other children leave (an opener's browser, a
// helper's daemon) goes where it went before: not to the program, which would never reap it.
TEST_P(BothPathsTest, OrphansOfOtherChildrenAreNotTheProgramsAndLeaveNoZombie) {
  const auto handle = spawn(72, {"sleep"});
  ASSERT_TRUE(printed(72, "ready"));
  // An orphan that ends soon, and a daemon in a session of its own that stays.
  const pid_t brief = std::stoi(yeru::testing::run_program({"sh", "-c", "sleep 0.2 >/dev/null 2>&1 & echo $!"}));
  const pid_t daemon = std::stoi(yeru::testing::run_program({"sh", "-c", "setsid sleep 300 >/dev/null 2>&1 & echo $!"}));
  for (const pid_t orphan : {brief, daemon}) EXPECT_NE(testing::parent_of(orphan), ::getpid()) << orphan;
  EXPECT_TRUE(wait_until([&] { return testing::process_gone(brief); }));
  EXPECT_TRUE(wait_until([&] { return testing::zombie_children().empty(); }, std::chrono::seconds(2)))
      << "zombie " << testing::zombie_children().front();
  EXPECT_EQ(kill(handle, nullptr), "ok null");
  EXPECT_FALSE(testing::process_gone(daemon)) << "the daemon of another child was ended";
  ::kill(daemon, SIGKILL);
}

// Tools work as they did: real programs, their output, input, exit codes, environment,
// working folder and children; root's files read, the user's home written with the user's
// owners, the session bus reached.
struct RealToolCase {
  const char* name;
  const char* program;
  std::vector<std::string> args;
  std::string input;
  std::string output;  // the whole standard output
  int code;
};

TEST_P(BothPathsTest, RealProgramsRunAsBefore) {
  // A private session bus for the tool to reach.
  const std::string bus_socket = folder / "bus";
  yeru::testing::ChildProcess bus({"dbus-daemon", "--session", "--nofork", "--address=unix:path=" + bus_socket}, "",
                                  false);
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(bus_socket); }));
  const std::string bus_address = "unix:path=" + bus_socket;
  use_catalog({{"allowedEnv", {"TOOL_MODE", "DBUS_SESSION_BUS_ADDRESS"}}}, Json::object());
  const std::string home_file = home.folder().path() / "written";
  const std::string work = folder.make_dir("work");
  const std::vector<RealToolCase> cases{
      // input read to its end, output and exit code
      {"python", "/usr/bin/python3",
       {"-c", "import sys; print(sys.stdin.read().upper(), end=''); sys.exit(4)"}, "two\nlines\n", "TWO\nLINES\n", 4},
      // a git command in the working folder
      {"git", "/usr/bin/git", {"init", "-q", "."}, "", "", 0},
      {"git_status", "/usr/bin/git", {"status", "--porcelain"}, "", "", 0},
      // the environment the page allowed, and the working folder
      {"environment", "/bin/sh", {"-c", "echo \"$TOOL_MODE\"; pwd"}, "", "fast\n" + work + "\n", 0},
      // the tool's own children run and are waited for
      {"children", "/bin/sh", {"-c", "(sleep 0.1; echo child) & wait; echo parent"}, "", "child\nparent\n", 0},
      // a file owned by root is read
      {"root_file", "/bin/sh", {"-c", "head -c 5 /etc/passwd"}, "", "root:", 0},
      // the user's ids, and a file written in the home
      {"ids", "/bin/sh", {"-c", "id -u; id -g; echo x > \"$HOME/written\""}, "",
       std::to_string(::getuid()) + "\n" + std::to_string(::getgid()) + "\n", 0},
      // the session bus answers
      {"session_bus", "/usr/bin/dbus-send",
       {"--session", "--print-reply=literal", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.DBus"},
       "", "   boolean true\n", 0},
  };
  std::uint32_t channel = 80;
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    resolve("p", row.program);
    Json call_args{{"pluginId", "p"}, {"toolId", "shtool"}, {"args", row.args},
                   {"env", {{"TOOL_MODE", "fast"}, {"DBUS_SESSION_BUS_ADDRESS", bus_address}}},
                   {"cwd", work}, {"onEvent", "__CHANNEL__:" + std::to_string(channel)}};
    const Json handle = harness.ok_json(&tool_spawn_command, "tool_spawn", std::move(call_args));
    ASSERT_TRUE(handle.is_number_unsigned());
    // Only the tool that reads its input waits for it; the others may have ended already.
    if (!row.input.empty()) {
      EXPECT_EQ(write(handle.get<std::uint64_t>(), row.input), "ok null");
      EXPECT_EQ(end(handle.get<std::uint64_t>()), "ok null");
    }
    const auto seen = events_until_exit(channel);
    EXPECT_EQ(stream_bytes(seen, "stdout"), row.output) << stream_bytes(seen, "stderr");
    EXPECT_EQ(exit_of(seen)["code"], row.code) << stream_bytes(seen, "stderr");
    ++channel;
  }
  struct stat written {};
  ASSERT_EQ(::stat(home_file.c_str(), &written), 0);
  EXPECT_EQ(written.st_uid, ::getuid());
  EXPECT_EQ(written.st_gid, ::getgid());
  struct stat repository {};
  ASSERT_EQ(::stat((work + "/.git/HEAD").c_str(), &repository), 0);
  EXPECT_EQ(repository.st_uid, ::getuid());
}

INSTANTIATE_TEST_SUITE_P(Paths, BothPathsTest, ::testing::Values(Containment::namespaces, Containment::tracking),
                         path_name);

}  // namespace
}  // namespace yeru::tool_runtime
