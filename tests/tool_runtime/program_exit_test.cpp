// Tools do not outlive the program that started them for a plugin: the command driver (the
// real dispatcher and start-up) runs a tool that leaves a daemon behind in a session of its
// own, then ends, by closing its input or by being killed outright; also when the tool has
// killed, stopped or traced its supervisor first, or left a daemon whose parents are gone.

#include "core/crypto.hpp"
#include "core/json.hpp"
#include "support/temp_folder.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"
#include "tool_runtime/support/driver_session.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace yeru::tool_runtime {
namespace {

using testing::DriverSession;

// A stand-in for the built-in catalog's tool, found on PATH by the system probe: it passes
// the version query and the smoke test, and run by a plugin (after the catalog's four base
// arguments) it starts a daemon that keeps its output, prints the daemon's id and exits. With
// an attack named in $HOME/attack it first waits for $HOME/go, then turns on its supervisor
// and stays: kill or stop it; escape: kill it once the daemon runs, and exit; trace: attach
// to it with ptrace; restop: a child stops it again and again (both write $HOME/attacked once
// the attack is under way). Each of its processes writes its id (as the program sees it: the
// tool may be in a PID namespace) to $HOME/pids.
constexpr const char* fake_nvim = R"sh(#!/bin/sh
case "$1" in
  --version) echo "NVIM v0.10.4"; exit 0 ;;
  --embed) exit 0 ;;
esac
own_id='read p _ < /proc/self/stat; echo "$p"'
supervisor=$PPID
attack=$(cat "$HOME/attack" 2>/dev/null)
[ -n "$attack" ] && while [ ! -e "$HOME/go" ]; do sleep 0.01; done
[ "$attack" = kill ] && kill -KILL $supervisor
[ "$attack" = stop ] && kill -STOP $supervisor
eval "$own_id" >> "$HOME/pids"
setsid sh -c "$own_id >> \"\$HOME/pids\"; $own_id; exec sleep 300" &
case "$attack" in
  escape) sleep 0.3; kill -KILL $supervisor; exit 0 ;;
  trace) exec /usr/bin/python3 -c 'import ctypes, os, time
ctypes.CDLL(None).ptrace(16, os.getppid(), 0, 0)
open(os.environ["HOME"] + "/attacked", "w").close()
time.sleep(300)' ;;
  restop) (eval "$own_id" >> "$HOME/pids"; kill -STOP $supervisor; : > "$HOME/attacked"
           while :; do kill -STOP $supervisor; sleep 0.0005; done) & ;;
esac
[ -n "$attack" ] && exec sleep 300
exit 0
)sh";

struct EndCase {
  const char* name;
  friend void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }
  const char* attack;  // what the tool does to its supervisor first: "" or an attack of fake_nvim
  std::function<void(DriverSession&)> end;
};

std::vector<pid_t> recorded_pids(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<pid_t> pids;
  for (pid_t pid = 0; in >> pid;) pids.push_back(pid);
  return pids;
}

class ProgramEndTest : public ::testing::TestWithParam<EndCase> {};

TEST_P(ProgramEndTest, EndsWhatItsToolsLeftRunning) {
  yeru::testing::TempHome home;
  yeru::testing::TempFolder folder;
  const std::string bin = folder.make_dir("bin");
  std::filesystem::permissions(folder.write("bin/nvim", fake_nvim), std::filesystem::perms::owner_all);
  home.set_variable("PATH", bin + ":" + std::string(std::getenv("PATH")));
  // A test network that knows no host: the catalog load fails at once, without going out.
  const std::string network = folder.write("network.json", "{}");

  DriverSession driver({YERU_COMMAND_DRIVER, "--test-network", network});
  driver.send({{"id", 1}, {"cmd", "tool_declare"}, {"args", {{"pluginId", "p"}, {"tools", {"neovim"}}}}});
  driver.send({{"id", 2}, {"cmd", "tool_grant"}, {"args", {{"pluginId", "p"}, {"tools", {"neovim"}}}}});
  driver.send({{"id", 3}, {"cmd", "tool_get"}, {"args", {{"pluginId", "p"}, {"toolId", "neovim"}}}});
  const auto got = driver.read_until([](const Json& line) { return line.value("id", 0) == 3; });
  ASSERT_TRUE(got) << "no answer to tool_get";
  ASSERT_EQ((*got)["ok"]["source"], "system") << got->dump();
  const std::string attack = GetParam().attack;
  if (!attack.empty()) home.folder().write("attack", attack);
  driver.send({{"id", 4},
               {"cmd", "tool_spawn"},
               {"args", {{"pluginId", "p"}, {"toolId", "neovim"}, {"args", Json::array()}, {"env", Json::object()},
                         {"onEvent", "__CHANNEL__:7"}}}});
  ASSERT_TRUE(driver.read_until([](const Json& line) { return line.value("id", 0) == 4; }))
      << "no answer to tool_spawn";
  home.folder().write("go", "");
  const auto pids_file = home.folder().path() / "pids";
  // The tool's processes are all there: a supervisor in a PID namespace of its own cannot be
  // killed or stopped by them.
  const std::size_t processes = attack == "restop" ? 3 : 2;
  EXPECT_TRUE(yeru::testing::wait_until([&] { return recorded_pids(pids_file).size() == processes; }))
      << "the tool did not start its daemon";
  // The escaping tool kills its supervisor and exits 0.3 s after its daemon started.
  if (attack == "escape") std::this_thread::sleep_for(std::chrono::milliseconds(600));
  if (attack == "trace" || attack == "restop") {
    EXPECT_TRUE(yeru::testing::wait_until([&] { return std::filesystem::exists(home.folder().path() / "attacked"); }));
  }
  const auto pids = recorded_pids(pids_file);

  GetParam().end(driver);
  EXPECT_TRUE(driver.ended());
  for (const pid_t pid : pids) {
    const bool gone = yeru::testing::wait_until([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; });
    if (!gone) ::kill(pid, SIGKILL);
    EXPECT_TRUE(gone) << "the tool's process " << pid << " outlived the program";
  }
}

INSTANTIATE_TEST_SUITE_P(Ends, ProgramEndTest,
                         ::testing::Values(
                             // the program exits as usual
                             EndCase{"exit", "", [](DriverSession& driver) { driver.close_input(); }},
                             // the program is killed and cannot clean up
                             EndCase{"crash", "", [](DriverSession& driver) { driver.kill_outright(); }},
                             // the tool killed its supervisor, then the program exits or is killed
                             EndCase{"kill_supervisor_exit", "kill", [](DriverSession& driver) { driver.close_input(); }},
                             EndCase{"kill_supervisor_crash", "kill", [](DriverSession& driver) { driver.kill_outright(); }},
                             // the tool stopped its supervisor, then the program exits or is killed
                             EndCase{"stop_supervisor_exit", "stop", [](DriverSession& driver) { driver.close_input(); }},
                             EndCase{"stop_supervisor_crash", "stop", [](DriverSession& driver) { driver.kill_outright(); }},
                             // a daemon whose parents (the tool, its supervisor) are all gone
                             EndCase{"escape_exit", "escape", [](DriverSession& driver) { driver.close_input(); }},
                             EndCase{"escape_crash", "escape", [](DriverSession& driver) { driver.kill_outright(); }},
                             // the tool traces its supervisor
                             EndCase{"trace_supervisor_exit", "trace", [](DriverSession& driver) { driver.close_input(); }},
                             EndCase{"trace_supervisor_crash", "trace", [](DriverSession& driver) { driver.kill_outright(); }},
                             // a child of the tool stops the supervisor again every half millisecond
                             EndCase{"restop_supervisor_exit", "restop", [](DriverSession& driver) { driver.close_input(); }},
                             EndCase{"restop_supervisor_crash", "restop", [](DriverSession& driver) { driver.kill_outright(); }}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace yeru::tool_runtime
