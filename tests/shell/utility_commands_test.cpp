/*
 * Tests the start-up flags reported to the front end and the clipboard command. Most flag tests
 * fill a StartupSources by hand, so the arguments, environment and program path of the test run
 * have no influence. One test then checks that the command reads the real process. The clipboard
 * test changes the headless backend's options between calls and compares the settled answers as
 * short texts.
 */
#include "shell/utility_commands.hpp"

#include "support/command_harness.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace yeru::shell {
namespace {

using yeru::testing::CommandHarness;
using yeru::testing::TempFolder;

// The switch must equal a whole argument, case included. The environment value counts when it is
// "1" or "true" in any mix of case, and it is not trimmed: "1 " leaves safe mode off.
TEST(StartupFlags, SafeModeFromTheCommandLineOrTheEnvironment) {
  const struct {
    std::vector<std::string> args;
    std::optional<std::string> env;
    bool safe_mode;
  } cases[] = {
      {{"/opt/yeru/yeru"}, std::nullopt, false},
      {{"/opt/yeru/yeru", "--safe-mode"}, std::nullopt, true},
      // the program's own name counts too, and the environment is then not read
      {{"--safe-mode"}, std::string("junk"), true},
      {{"/opt/yeru/yeru", "--Safe-Mode"}, std::nullopt, false},
      {{"/opt/yeru/yeru", "--safe-mode=1"}, std::nullopt, false},
      {{"/opt/yeru/yeru"}, std::string("1"), true},
      {{"/opt/yeru/yeru"}, std::string("True"), true},
      {{"/opt/yeru/yeru"}, std::string("tRUE"), true},
      {{"/opt/yeru/yeru"}, std::string("1 "), false},
      {{"/opt/yeru/yeru"}, std::string("yes"), false},
      {{"/opt/yeru/yeru"}, std::string("on"), false},
      {{"/opt/yeru/yeru"}, std::string(""), false},
      {{"/opt/yeru/yeru"}, std::string("tru\xC3\xA9"), false},
      {{"/opt/yeru/yeru", "\xFF--safe-mode"}, std::string("\xFF"), false},
  };
  for (const auto& c : cases) {
    // The sources not under test are left empty, so only the arguments and the environment value
    // can decide.
    StartupSources sources{.args = c.args, .safe_mode_env = c.env, .executable = std::nullopt, .launch = {}};
    EXPECT_EQ(startup_flags_json(sources)["safeMode"], c.safe_mode) << c.args.back() << " " << c.env.value_or("(unset)");
  }
}

TEST(StartupFlags, PortableOnlyForAFileBesideTheProgramAndLaunchSwitchesAsSet) {
  TempFolder folder;
  const auto program = (folder.path() / "yeru").string();
  StartupSources sources{.args = {program}, .safe_mode_env = std::nullopt, .executable = program,
                         .launch = {.background = true, .minimized = false}};
  // Comparing the whole object also fixes the set of keys, so a new flag has to be added here.
  EXPECT_EQ(startup_flags_json(sources),
            (Json{{"safeMode", false}, {"portable", false}, {"background", true}, {"minimized", false}}));
  std::filesystem::create_directory(folder.path() / "yeru-portable.marker");
  EXPECT_EQ(startup_flags_json(sources)["portable"], false);  // a folder of that name
  std::filesystem::remove(folder.path() / "yeru-portable.marker");
  std::ofstream(folder.path() / "elsewhere").put('x');
  // The marker is now a link to a regular file, which counts where the folder of the same name did
  // not.
  std::filesystem::create_symlink(folder.path() / "elsewhere", folder.path() / "yeru-portable.marker");
  EXPECT_EQ(startup_flags_json(sources)["portable"], true);  // links are followed
  sources.executable = "/";
  EXPECT_EQ(startup_flags_json(sources)["portable"], false);  // no parent folder
  sources.executable.reset();
  // With the program's path unknown, there is no folder to look in and the answer is false.
  EXPECT_EQ(startup_flags_json(sources)["portable"], false);
}

// Unlike --safe-mode, these switches are looked for only after the first argument. Their order
// does not matter, and other arguments such as a file name may stand between them.
TEST(StartupFlags, LaunchSwitchesAreExactArgumentsAfterTheProgram) {
  const struct {
    std::vector<std::string> args;
    bool background;
    bool minimized;
  } cases[] = {
      {{"yeru"}, false, false},
      {{"yeru", "--background"}, true, false},
      {{"yeru", "note.md", "--minimized", "--background"}, true, true},
      {{"--background"}, false, false},  // the program path is never a switch
      {{"yeru", "--Background", "--minimized=1"}, false, false},
  };
  for (const auto& c : cases) {
    const auto flags = launch_flags_of(c.args);
    EXPECT_EQ(flags.background, c.background) << c.args.back();
    EXPECT_EQ(flags.minimized, c.minimized) << c.args.back();
  }
}

TEST(StartupFlags, TheCommandReadsThisProcess) {
  CommandHarness harness;
  const auto flags = harness.ok_json(&startup_flags_command, "startup_flags");
  // The command takes no flags from its caller; its answer must equal what the same functions give
  // when called directly in this process.
  EXPECT_EQ(flags, startup_flags_json(current_startup_sources()));
  EXPECT_FALSE(current_startup_sources().args.empty());
  // On Linux this link names the running program's file, which makes it an independent source for
  // the expected path.
  EXPECT_EQ(current_startup_sources().executable, std::filesystem::read_symlink("/proc/self/exe").string());
}

TEST(ReadClipboard, AnswersTheTextOrTheClipboardsError) {
  CommandHarness harness;
  framework::HeadlessOptions options;
  options.clipboard_text = "copied \xE2\x9C\x93";
  harness.fixture.backend->set_options(options);
  EXPECT_EQ(harness.call(&read_clipboard_command, "read_clipboard"), "ok \"copied \xE2\x9C\x93\"");
  // The byte FF cannot occur in UTF-8. The answer is JSON and carries the replacement character
  // U+FFFD, bytes EF BF BD, in its place, and the call still succeeds.
  options.clipboard_text = "bad \xFF";
  harness.fixture.backend->set_options(options);
  EXPECT_EQ(harness.call(&read_clipboard_command, "read_clipboard"), "ok \"bad \xEF\xBF\xBD\"");
  // The options still hold a text, so the error answer can come only from the injected failure;
  // its message is passed on unchanged.
  harness.fixture.backend->failures().fail("read_clipboard_text", "the clipboard holds no text");
  EXPECT_EQ(harness.call(&read_clipboard_command, "read_clipboard"), "err the clipboard holds no text");
}

}  // namespace
}  // namespace yeru::shell
