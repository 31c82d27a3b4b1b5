// The command driver's test network option: only loopback addresses, a clear refusal
// otherwise.

#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace yeru::tool_runtime {
namespace {

// The exit code stays -1 when the driver could not be started or was ended by a signal.
struct DriverRun {
  int exit_code = -1;
  std::string output;  // standard output and error together
};

// The options go to the shell unquoted, so paths in them must be free of blanks and shell
// characters. The folder lives until the return, after the driver has ended, so its input file
// stays readable throughout.
DriverRun run_driver(const std::string& options, const std::string& input) {
  yeru::testing::TempFolder folder;
  const std::string calls = folder.write("calls.jsonl", input);
  FILE* pipe = ::popen((std::string(YERU_COMMAND_DRIVER) + " " + options + " < " + calls + " 2>&1").c_str(), "r");
  DriverRun run;
  if (pipe == nullptr) return run;
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, got);
  // Waits for the driver, so it comes after reading to the end; a driver blocked on a full pipe
  // would never exit.
  const int status = ::pclose(pipe);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(DriverTestNetwork, AcceptsLoopbackPinsAndRefusesAnythingElse) {
  yeru::testing::TempFolder folder;
  const std::string good = folder.write("good.json", R"({"hosts": {"download.yeru.app": "127.0.0.2:8443"},
      "public": ["127.0.0.3"]})");
  // A real command is sent so that its answer proves the options were accepted and the driver went
  // on to serve.
  const DriverRun accepted = run_driver("--test-network " + good + " --catalog-key RWQx",
                                        R"({"id": 1, "cmd": "tool_policy", "args": {"pluginId": "p"}})" "\n");
  EXPECT_EQ(accepted.exit_code, 0) << accepted.output;
  EXPECT_NE(accepted.output.find(R"("id":1,"ok":{"declared":[])"), std::string::npos) << accepted.output;

  const std::string outside = folder.write("outside.json", R"({"hosts": {"download.yeru.app": "192.168.1.5"}})");
  const DriverRun refused = run_driver("--test-network " + outside, "");
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_NE(refused.output.find("not a loopback address: 192.168.1.5"), std::string::npos) << refused.output;

  const DriverRun missing = run_driver("--test-network " + folder / "missing.json", "");
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_NE(missing.output.find("missing.json: No such file or directory"), std::string::npos) << missing.output;
}

}  // namespace
}  // namespace yeru::tool_runtime
