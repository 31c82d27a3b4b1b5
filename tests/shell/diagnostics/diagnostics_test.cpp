/*
 * Checks the diagnostics log, the watchdog for silent pages, the commands that read and clear the
 * log files, and the reload of a page whose process ended. Time comes from a clock the tests
 * advance by hand, so the watchdog's ticks and the timestamps are exact and nothing sleeps. The
 * page's side is played by heartbeat calls and a headless web view that counts its reloads, and
 * most results are read back from the log files in the app's data folder.
 */
#include "shell/diagnostics/diagnostics_commands.hpp"
#include "shell/diagnostics/diagnostics_log.hpp"
#include "shell/diagnostics/page_recovery.hpp"
#include "shell/diagnostics/ui_freeze_watchdog.hpp"

#include "support/shell_fixture.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace yeru::shell {
namespace {

using yeru::testing::ShellFixture;

std::string read_file(const std::filesystem::path& file) { return read_log_lossily(file); }

// The size is tested before writing and the limit itself still passes: the full file takes one
// more entry and so grows past the limit, and the next append starts the file anew. Milliseconds
// are cut to whole seconds, 5999 to 5, and a negative time becomes 0.
TEST(DiagnosticsLog, AppliesTheSizeRuleAsThePartCounts) {
  yeru::testing::TempFolder folder;
  const auto log = folder.path() / "perf.log";
  std::ofstream(log) << std::string(log_size_limit, 'a');
  append_log_entry(log, 5'999, "kept");
  EXPECT_EQ(std::filesystem::file_size(log), log_size_limit + std::string("\n[unixtime 5] kept\n").size());
  append_log_entry(log, 7'000, "fresh");
  EXPECT_EQ(read_file(log), "\n[unixtime 7] fresh\n");
  // Bytes that are not UTF-8 are written as U+FFFD, and read back lossily.
  append_log_entry(log, -5, "bad \xFF");
  EXPECT_EQ(read_file(log), "\n[unixtime 7] fresh\n\n[unixtime 0] bad \xEF\xBF\xBD\n");
}

TEST(DiagnosticsLog, TailCountsCharactersNotBytes) {
  // 200000 characters in 328000 bytes: 72000 of one byte, then 128000 of two. The default tail
  // keeps the last 128000 characters, which drops precisely the one-byte part.
  const std::string text = std::string(72000, 'a') + [] {
    std::string s;
    for (int i = 0; i < 128000; ++i) s += "\xC3\xA9";
    return s;
  }();
  const std::string tail = tail_chars(text);
  EXPECT_EQ(tail.size(), 128000u * 2);
  EXPECT_EQ(tail.substr(0, 2), "\xC3\xA9");
  EXPECT_EQ(tail_chars("short"), "short");
  // Two characters are five bytes here, the letter b and one character of four bytes; a limit
  // counted in bytes would cut through the latter.
  EXPECT_EQ(tail_chars("ab\xF0\x9F\x98\x80", 2), "b\xF0\x9F\x98\x80");
}

// The window is shown in the constructor, so each watchdog test begins after the first show and
// has to hide the window to get a second one.
struct WatchdogFixture : ShellFixture {
  WatchdogFixture() { EXPECT_TRUE(main().show()); }
  std::string perf() { return read_file(home.app_data() / perf_log_name); }
  unsigned reloads() { return main().headless_webview()->state().reloads; }
  void beat(Json args = Json::object()) { EXPECT_EQ(harness.call(&heartbeat_command, "heartbeat", std::move(args)), "ok null"); }
  // Reads the state, changes one field and sets it back, so the window's other properties stay as
  // they were.
  void focus() {
    auto state = main().state();
    state.focused = true;
    main().set_state(state);
  }
};

// Counted from the start, the window is hidden at 30 s and shown again at 35 s; the tick at 40 s
// arms the check and the one at 45 s reloads. Another minute of silence adds no reload, as one
// show allows only one.
TEST(UiFreezeWatchdog, ReloadsASilentPageOnceAfterAReShowButNotAfterTheFirstShow) {
  WatchdogFixture shell;
  std::filesystem::create_directories(shell.home.app_data());
  shell.clock->advance(30'000);  // first show seen; silence long
  EXPECT_EQ(shell.reloads(), 0u);
  ASSERT_TRUE(shell.main().hide());
  shell.clock->advance(5'000);
  ASSERT_TRUE(shell.main().show());
  shell.clock->advance(5'000);  // the show is seen: armed
  EXPECT_EQ(shell.reloads(), 0u);
  shell.clock->advance(5'000);  // 5 s after the show, silent: one reload
  EXPECT_EQ(shell.reloads(), 1u);
  EXPECT_NE(shell.perf().find("[ui-freeze] reload after show silent_ms="), std::string::npos);
  shell.clock->advance(60'000);
  EXPECT_EQ(shell.reloads(), 1u);
}

// The tick at 15 s still finds the page silent but writes no second entry. The beat comes right
// after it, and the end is noticed at the tick at 20 s. The logged duration runs from the
// detection to that tick, 21 - 11 = 10 s, and line breaks in the context become spaces so that an
// entry stays on one line.
TEST(UiFreezeWatchdog, LogsOneDetectionAndItsEndForTheActiveWindow) {
  WatchdogFixture shell;
  std::filesystem::create_directories(shell.home.app_data());
  shell.focus();
  shell.beat({{"context", "line one\nline two\r!"}});
  shell.clock->advance(10'000);  // 10 s silent at the second tick
  shell.clock->advance(5'000);
  shell.beat();
  shell.clock->advance(5'000);
  EXPECT_EQ(shell.perf(),
            "\n[unixtime 1700000011] [ui-freeze] detected silent_ms=10000 context=line one line two !\n"
            "\n[unixtime 1700000021] [ui-freeze] ended duration_s=10\n");
}

TEST(UiFreezeWatchdog, ASilenceOfExactlyEightSecondsIsNoFreezeAndDisabledLogsNothing) {
  WatchdogFixture shell;
  std::filesystem::create_directories(shell.home.app_data());
  shell.focus();
  // Ticks fall on multiples of five seconds, so the beat is placed at 2 s to make the silence at
  // the 10 s tick exactly 8 s.
  shell.clock->advance(2'000);
  shell.beat();
  shell.clock->advance(3'000);  // tick at 5 s: 3 s silent
  shell.clock->advance(5'000);  // tick at 10 s: exactly 8 s silent
  EXPECT_EQ(shell.perf(), "");
  EXPECT_EQ(shell.harness.call(&set_diagnostics_enabled_command, "set_diagnostics_enabled", {{"enabled", false}}), "ok null");
  // The silence is now far over the limit, so only the switch keeps the log empty.
  shell.clock->advance(30'000);
  EXPECT_EQ(shell.perf(), "");
}

TEST(Heartbeat, KeepsTheFirst1800CharactersAndAnAbsentContextKeepsThePreviousOne) {
  WatchdogFixture shell;
  std::filesystem::create_directories(shell.home.app_data());
  shell.focus();
  std::string context;
  for (int i = 0; i < 2000; ++i) context += "\xC3\xA9";
  shell.beat({{"context", context}});
  shell.beat({{"context", nullptr}});
  shell.clock->advance(10'000);
  const std::string perf = shell.perf();
  const auto at = perf.find("context=");
  ASSERT_NE(at, std::string::npos);
  // Skips the 8 characters of "context=". The 1800 characters kept take two bytes each, hence
  // 3600, and the null sent by the second beat must not have cleared them.
  EXPECT_EQ(perf.substr(at + 8), std::string(context.substr(0, 3600)) + "\n");
  EXPECT_EQ(shell.harness.call(&heartbeat_command, "heartbeat", {{"context", 5}}).substr(0, 4), "err ");
}

TEST(DiagnosticsCommands, ReadClearAndNameTheFolder) {
  ShellFixture shell;
  const auto folder = shell.home.app_data();
  // This call comes first because it also creates the folder, into which the streams below write.
  EXPECT_EQ(shell.harness.call(&diagnostics_dir_command, "diagnostics_dir"), "ok " + Json(folder.string()).dump());
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(shell.harness.call(&read_native_diagnostics_command, "read_native_diagnostics"), "ok \"\"");
  std::ofstream(folder / "crash.log") << "";
  std::ofstream(folder / "crash-java.log") << "java trace";
  // The empty crash.log adds nothing, not even a line break before the first heading. Once it has
  // content, each heading follows on a new line.
  EXPECT_EQ(shell.harness.call(&read_native_diagnostics_command, "read_native_diagnostics"), "ok \"--- java ---\\njava trace\"");
  std::ofstream(folder / "crash.log") << "native";
  std::ofstream(folder / "android-events.log") << "events";
  EXPECT_EQ(shell.harness.call(&read_native_diagnostics_command, "read_native_diagnostics"),
            "ok \"native\\n--- java ---\\njava trace\\n--- android ---\\nevents\"");
  std::ofstream(folder / "perf.log") << "perf \xFF";
  EXPECT_EQ(shell.harness.call(&read_native_perf_command, "read_native_perf"), "ok \"perf \xEF\xBF\xBD\"");
  EXPECT_EQ(shell.harness.call(&clear_native_diagnostics_command, "clear_native_diagnostics"), "ok null");
  EXPECT_FALSE(std::filesystem::exists(folder / "crash.log"));
  EXPECT_FALSE(std::filesystem::exists(folder / "crash-java.log"));
  // Clearing is for the crash files; the performance log has to survive it.
  EXPECT_TRUE(std::filesystem::exists(folder / "perf.log"));
  EXPECT_EQ(shell.harness.call(&clear_native_diagnostics_command, "clear_native_diagnostics"), "ok null");
}

TEST(PageRecovery, AnEndedPageProcessIsLoggedAndReloaded) {
  ShellFixture shell;
  std::filesystem::create_directories(shell.home.app_data());
  recover_page_of(shell.app(), shell.app().window("main"));
  // The recovery was attached before the process ends, since it is what reacts to that event. The
  // checks follow at once, so the reload and the log entry must be done when run_on_main returns.
  shell.backend().run_on_main([&] { shell.main().headless_webview()->simulate_process_ended("crashed"); });
  EXPECT_EQ(shell.main().headless_webview()->state().reloads, 1u);
  EXPECT_NE(read_file(shell.home.app_data() / crash_log_name).find("page process of window main ended (crashed)"),
            std::string::npos);
}

}  // namespace
}  // namespace yeru::shell
