// Tools do not outlive the program that started them for a plugin: the command driver (the
// real dispatcher and start-up) runs a tool that leaves a daemon behind in a session of its
// own, then ends, by closing its input or by being killed outright.

#include "core/crypto.hpp"
#include "core/json.hpp"
#include "support/temp_folder.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"
#include "tool_runtime/support/driver_session.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <functional>
#include <string>

namespace yeru::tool_runtime {
namespace {

using testing::DriverSession;

// A stand-in for the built-in catalog's tool, found on PATH by the system probe: it passes
// the version query and the smoke test, and run by a plugin (after the catalog's four base
// arguments) it starts a daemon that keeps its output, prints the daemon's id and exits.
constexpr const char* fake_nvim = R"sh(#!/bin/sh
case "$1" in
  --version) echo "NVIM v0.10.4"; exit 0 ;;
  --embed) exit 0 ;;
esac
setsid sh -c 'echo "$$"; exec sleep 300' &
exit 0
)sh";

struct EndCase {
  const char* name;
  friend void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }
  std::function<void(DriverSession&)> end;
};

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
  driver.send({{"id", 4},
               {"cmd", "tool_spawn"},
               {"args", {{"pluginId", "p"}, {"toolId", "neovim"}, {"args", Json::array()}, {"env", Json::object()},
                         {"onEvent", "__CHANNEL__:7"}}}});
  const auto printed = driver.read_until([](const Json& line) {
    return line.value("channel", 0) == 7 && line["message"]["kind"] == "data" && line["message"]["stream"] == "stdout";
  });
  ASSERT_TRUE(printed) << "the daemon printed nothing";
  const auto bytes = base64_decode((*printed)["message"]["data"].get<std::string>());
  ASSERT_TRUE(bytes);
  const std::string text(bytes->begin(), bytes->end());
  ASSERT_FALSE(text.empty() || text.find_first_not_of("0123456789\n") != std::string::npos) << text;
  const pid_t daemon = std::stoi(text);

  GetParam().end(driver);
  EXPECT_TRUE(driver.ended());
  const bool daemon_gone = yeru::testing::wait_until([&] { return ::kill(daemon, 0) != 0 && errno == ESRCH; });
  if (!daemon_gone) ::kill(daemon, SIGKILL);
  EXPECT_TRUE(daemon_gone) << "the daemon " << daemon << " outlived the program";
}

INSTANTIATE_TEST_SUITE_P(Ends, ProgramEndTest,
                         ::testing::Values(
                             // the program exits as usual
                             EndCase{"exit", [](DriverSession& driver) { driver.close_input(); }},
                             // the program is killed and cannot clean up
                             EndCase{"crash", [](DriverSession& driver) { driver.kill_outright(); }}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace yeru::tool_runtime
