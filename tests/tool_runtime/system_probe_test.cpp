/*
 * Checks the search for a tool already installed on the system, from its parts up to the whole
 * probe. The plain tests feed fixed text to version extraction, version comparison, candidate
 * listing and the error message. The fixture tests put small shell scripts named nvim into
 * temporary folders, join those folders into PATH and let probe_system_tool run them. PATH belongs
 * to the whole process, so the fixture saves it before each test and puts it back afterwards.
 */
#include "tool_runtime/system_probe.hpp"

#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>

namespace yeru::tool_runtime {
namespace {

using namespace std::chrono_literals;

TEST(SystemProbe, ExtractsTheFirstVersionOfTwoOrMoreParts) {
  const std::vector<std::pair<const char*, std::optional<std::string>>> cases{
      {"NVIM 0.10.4\nBuild type: Release\n", "0.10.4"},
      {"tool-1.2.3.4", "1.2.3"},            // cut to three parts
      {"build 2024 (release 0.9)", "0.9"},  // a single number is passed over
      {"version 12", std::nullopt},
      {"", std::nullopt},
      {"v1.", "1."},                         // two parts, the second empty
      {"\xff\xfe 3.4 \xc3", "3.4"},          // invalid UTF-8 around it
  };
  for (const auto& [output, version] : cases) EXPECT_EQ(extract_version(output), version) << output;
}

TEST(SystemProbe, ComparesMajorMinorPatch) {
  // Parts are compared as numbers, so 0.9.5 is below 0.10.0 although its text sorts after it.
  // Missing parts count as 0: "1.0" is 1.0.0 and "2" is 2.0.0. In the last row the huge minimum
  // becomes 0.0.0, which 0.0.1 passes.
  const std::vector<std::tuple<const char*, const char*, bool>> cases{
      {"0.9.5", "0.10.0", false}, {"0.10.0", "0.10.0", true}, {"1.0", "0.10.0", true},
      {"0.7.2", "0.10.0", false}, {"0.10.0", "+0.10.0", true}, {"0.10.x", "0.10.0", true},  // "x" counts as 0
      {"2", "0.0.0", true},       {"0.0.1", "99999999999999999999999", true},  // too large counts as 0
  };
  for (const auto& [found, minimum, passes] : cases) EXPECT_EQ(version_at_least(found, minimum), passes) << found << " vs " << minimum;
}

TEST(SystemProbe, CandidatesComeFromAbsolutePathFoldersOnly) {
  // Of the five entries the empty one, "relative" and "./here" are dropped, and the slash ending
  // "/opt/x/" is not doubled.
  EXPECT_EQ(system_candidates("nvim", "/usr/bin::relative:./here:/opt/x/"),
            (std::vector<std::filesystem::path>{"/usr/bin/nvim", "/opt/x/nvim"}));
  // A name with a slash in it gives no candidates, so an entry can't reach below a PATH folder.
  EXPECT_TRUE(system_candidates("bin/nvim", "/usr").empty());
  EXPECT_TRUE(system_candidates("", "/usr").empty());
  EXPECT_EQ(system_candidates("nvim.exe", "/a"), (std::vector<std::filesystem::path>{"/a/nvim.exe"}));  // no second form
}

TEST(SystemProbe, TheErrorTextNamesTheMinimum) {
  EXPECT_EQ(system_tool_error("0.10.0"), "tool_unavailable: 系统 Neovim 不可用（版本需 ≥ 0.10.0），请改用下载版");
  // With no minimum the message shows 0 in its place.
  EXPECT_EQ(system_tool_error(std::nullopt), "tool_unavailable: 系统 Neovim 不可用（版本需 ≥ 0），请改用下载版");
}

// PATH folders holding copies that misbehave in one way each.
class ProbeTest : public ::testing::Test {
 protected:
  // Building a string from a null pointer is undefined, hence the check; an unset PATH is
  // remembered as empty.
  ProbeTest() : m_old_path(std::getenv("PATH") ? std::getenv("PATH") : "") {}
  ~ProbeTest() override { ::setenv("PATH", m_old_path.c_str(), 1); }

  // Both arguments are pasted in as shell code, not as text to print, so a copy can echo a
  // version, hang or fail. By default the --embed run succeeds at once.
  std::string copy(const std::string& folder, const std::string& version_line, const std::string& embed = "exit 0") {
    const std::string path = m_folder.write(folder + "/nvim", "#!/bin/sh\ncase \"$1\" in\n  --version) " + version_line +
                                                                  " ;;\n  --embed) " + embed + " ;;\nesac\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  }
  void set_path(const std::vector<std::string>& folders) {
    std::string value;
    // An empty folder name after the first leaves two colons in a row, which is how a test gets an
    // empty PATH entry.
    for (const auto& folder : folders) value += (value.empty() ? "" : ":") + folder;
    ::setenv("PATH", value.c_str(), 1);
  }
  std::string dir(const std::string& name) { return m_folder.make_dir(name); }

  static ToolEntry entry(std::optional<std::string> min_version = "0.10.0") {
    ToolEntry tool;
    tool.id = "neovim";
    // No test folder holds the first name, so finding nvim shows that the search goes on to the
    // second.
    tool.system_names = {"missing-name", "nvim"};
    tool.min_version = std::move(min_version);
    return tool;
  }

  yeru::testing::TempFolder m_folder;
  std::string m_old_path;
};

TEST_F(ProbeTest, TheFirstCandidateThatPassesEveryTestWins) {
  copy("old", "echo 'NVIM v0.9.5'");
  copy("hangs-on-version", "sleep 300");
  copy("fails-smoke", "echo 'NVIM v0.11.0'", "exit 1");
  copy("hangs-on-smoke", "echo 'NVIM v0.11.0'", "sleep 300");
  copy("no-version", "echo 'nvim, version unknown'");
  // The test changes into the temporary folder before probing, so this relative entry does lead to
  // a copy that would pass; it must be skipped for being relative.
  copy("relative/x", "echo 'NVIM 9.9.9'");
  // Exactly the minimum, so equality has to pass, and the LuaJIT line must not replace the version
  // found first.
  const std::string good = copy("good", "echo 'NVIM v0.10.0'; echo 'LuaJIT 2.1.0'");
  // Newer than the good copy but behind it in PATH: order decides, not the highest version.
  copy("later", "echo 'NVIM v0.12.0'");
  dir("folder-named/nvim");
  set_path({dir("empty"), dir("old"), "", "relative/x", dir("folder-named"), dir("hangs-on-version"), dir("fails-smoke"),
            dir("hangs-on-smoke"), dir("no-version"), dir("good"), dir("later")});
  ::chdir(m_folder.text().c_str());
  const auto started = std::chrono::steady_clock::now();
  // Two copies sleep for 300 s, one in each run, so the limits cost about 0.8 s together, well
  // inside the 5 s checked below.
  const auto found = probe_system_tool(entry(), ProbeLimits{.version_query = 400ms, .smoke_test = 400ms});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->version, "0.10.0");
  EXPECT_EQ(found->path, good);
  // Both runs that overstayed were ended at their limits.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST_F(ProbeTest, NothingPassesWithoutAnAcceptableCopy) {
  copy("old", "echo 'NVIM v0.9.5'");
  set_path({dir("old")});
  EXPECT_FALSE(probe_system_tool(entry()));
  // Without a minimum any version passes.
  EXPECT_EQ(probe_system_tool(entry(std::nullopt))->version, "0.9.5");
  // The copy in PATH has just passed without a minimum, so the missing names alone make this probe
  // fail.
  ToolEntry nameless = entry(std::nullopt);
  nameless.system_names.clear();
  EXPECT_FALSE(probe_system_tool(nameless));
  ::unsetenv("PATH");
  EXPECT_FALSE(probe_system_tool(entry(std::nullopt)));
}

// Needs a real /usr/bin/nvim of the 0.7 series on the machine running the tests.
TEST_F(ProbeTest, DebiansNeovimIsTooOldForTheBuiltInCatalog) {
  set_path({"/usr/bin"});
  const Catalog builtin = *parse_catalog(builtin_catalog_text());
  // Stops the test here on an empty catalog, as tools[0] is read next.
  ASSERT_FALSE(builtin.tools.empty());
  EXPECT_FALSE(probe_system_tool(builtin.tools[0]));
  // The same copy passes a lower minimum, smoke test included.
  ToolEntry lower = builtin.tools[0];
  // Only the minimum changes, which shows that the refusal above came from the version and not
  // from a copy that can't run.
  lower.min_version = "0.7.0";
  const auto found = probe_system_tool(lower);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, "/usr/bin/nvim");
  EXPECT_TRUE(found->version.starts_with("0.7.")) << found->version;
}

}  // namespace
}  // namespace yeru::tool_runtime
