/*
 * Checks the main window from its reveal to its end: showing it once, fitting it to the work area,
 * closing it, and the commands the page uses on it. The headless window records the calls made on
 * it, and the fixture's clock moves only through advance(), so delays can be tested to the
 * millisecond. A close request goes to a listening page and starts a watchdog, which destroys the
 * window unless a hold is in force; the program then ends with code 0. plan_clamp works out a
 * position and size from plain numbers, and clamp_main_window applies such a result to the window.
 */
#include "shell/main_window/main_window.hpp"

#include "framework/window.hpp"
#include "shell/dispatcher.hpp"
#include "shell/main_window/main_window_commands.hpp"
#include "shell/main_window/window_clamp.hpp"
#include "support/shell_fixture.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace yeru::shell {
namespace {

using yeru::testing::ShellFixture;

long count_of(const std::vector<std::string>& calls, const std::string& call) {
  return std::count(calls.begin(), calls.end(), call);
}

// The calls that change the window, in order (queries left out).
std::vector<std::string> changes(const std::vector<std::string>& calls) {
  std::vector<std::string> out;
  for (const auto& call : calls) {
    // Queries are recognised by prefix, because a recorded call may carry its arguments after the
    // name. A query with any other prefix would be counted as a change.
    if (!call.starts_with("is_") && !call.starts_with("outer_") && !call.starts_with("inner_") &&
        !call.starts_with("current_monitor") && !call.starts_with("theme")) {
      out.push_back(call);
    }
  }
  return out;
}


TEST(RevealMainWindow, ShowsAndFocusesMainOnceAndWaitsForAMainWindow) {
  ShellFixture shell;
  // Without a main window nothing happens, and the reveal stays possible.
  ASSERT_TRUE(shell.app().window("main")->destroy());
  EXPECT_EQ(shell.harness.call(&reveal_main_window_command, "reveal_main_window", Json::object(),
                               yeru::testing::Caller::no_page),
            "ok null");

  framework::WindowSpec window_spec;
  // The shell finds its main window by this label.
  window_spec.label = "main";
  window_spec.visible = false;
  window_spec.width = 1200;
  window_spec.height = 760;
  ASSERT_TRUE(shell.app().create_window(window_spec));
  auto main_window = shell.backend().headless_window("main");
  reveal_main_window_once(shell.app());
  EXPECT_EQ(changes(main_window->calls()), (std::vector<std::string>{"show", "set_focus"}));
  EXPECT_TRUE(main_window->state().visible);

  // Three re-clamps follow on the main thread at 250, 1200 and 3000 ms.
  main_window->clear_calls();
  shell.clock->advance(249);
  // Each re-clamp asks is_fullscreen once, so the number of these queries is the number of
  // re-clamps that ran.
  EXPECT_EQ(count_of(main_window->calls(), "is_fullscreen"), 0);
  shell.clock->advance(1);
  EXPECT_EQ(count_of(main_window->calls(), "is_fullscreen"), 1);
  // 249 + 1 + 2750 = 3000 ms, so the re-clamps due at 1200 and at 3000 ms have both run by now.
  shell.clock->advance(2750);
  EXPECT_EQ(count_of(main_window->calls(), "is_fullscreen"), 3);

  // A second reveal, from the command or the fallback, changes nothing.
  ASSERT_TRUE(main_window->hide());
  main_window->clear_calls();
  reveal_main_window_once(shell.app());
  shell.clock->advance(reveal_fallback_ms);
  EXPECT_TRUE(changes(main_window->calls()).empty());
  EXPECT_FALSE(main_window->state().visible);
}

TEST(RevealMainWindow, TheFallbackRevealsAfterEightSeconds) {
  ShellFixture shell;
  start_reveal_fallback(shell.app());
  // Stopping one millisecond short and then advancing by one pins the moment of the reveal from
  // both sides.
  shell.clock->advance(reveal_fallback_ms - 1);
  EXPECT_FALSE(shell.main().state().visible);
  shell.clock->advance(1);
  EXPECT_TRUE(shell.main().state().visible);
}

TEST(RevealMainWindow, MaximizesAStoredMaximizedWindowThenMinimizesUnderMinimized) {
  ShellFixture shell(LaunchFlags{.background = false, .minimized = true}, /*keep_window_state=*/true);
  std::filesystem::create_directories(shell.home.app_data());
  std::ofstream(shell.home.app_data() / ".window-state.json") << R"({"main":{"maximized":true}})";
  EXPECT_EQ(stored_main_maximized(shell.app()), true);
  reveal_main_window_once(shell.app());
  // The stored state is applied before the window is minimized, and no set_focus is made, because
  // the start asked for a minimized window.
  EXPECT_EQ(changes(shell.main().calls()), (std::vector<std::string>{"show", "maximize", "minimize"}));
}

// A reveal under background closes the splash and leaves the main window hidden. The second call
// here shows that a later reveal does not bring the window up either.
TEST(RevealMainWindow, UnderBackgroundClosesTheSplashOnlyAndLaterRevealsDoNothing) {
  ShellFixture shell(LaunchFlags{.background = true, .minimized = false});
  framework::WindowSpec splash;
  splash.label = "splash";
  ASSERT_TRUE(shell.app().create_window(splash));
  reveal_main_window_once(shell.app());
  EXPECT_FALSE(shell.main().state().visible);
  EXPECT_EQ(shell.app().window("splash"), nullptr);
  EXPECT_EQ(shell.clock->pending(), 1u);  // the freeze watchdog's tick; no re-clamps
  reveal_main_window_once(shell.app());
  EXPECT_FALSE(shell.main().state().visible);
}

// An absent result means that nothing usable is stored, which is different from a stored false.
// The text "true" is not taken for a boolean, and another window's entry does not count for main.
TEST(StoredMainMaximized, IsAbsentForAnythingButABooleanMember) {
  ShellFixture shell({}, true);
  std::filesystem::create_directories(shell.home.app_data());
  const auto file = shell.home.app_data() / ".window-state.json";
  const struct {
    std::string text;
    std::optional<bool> stored;
  } cases[] = {
      {R"({"main":{"maximized":false}})", false},
      {R"({"main":{"maximized":"true"}})", std::nullopt},
      {R"({"main":{}})", std::nullopt},
      {R"({"capture":{"maximized":true}})", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) {
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before it is read below.
    std::ofstream(file, std::ios::trunc) << c.text;
    EXPECT_EQ(stored_main_maximized(shell.app()), c.stored) << c.text;
  }
  std::filesystem::remove(file);
  EXPECT_EQ(stored_main_maximized(shell.app()), std::nullopt);
}

// When the expected plan says leave_alone, its other numbers are fillers that the test does not
// compare.
struct ClampCase {
  const char* what;
  ClampInput input;
  ClampPlan plan;
};

// Builds an input on a 1920x1040 work area at the origin. The first size is the outer one, the
// second the inner one, and an empty inner width stands for an inner size that could not be read.
ClampInput window_at(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h, std::optional<std::int64_t> iw,
                     std::int64_t ih, double scale = 1, bool maximized = false) {
  ClampInput input;
  input.x = x;
  input.y = y;
  input.width = w;
  input.height = h;
  input.inner_width = iw;
  input.inner_height = ih;
  input.maximized = maximized;
  input.work_area = {{0, 0}, {1920, 1040}};
  input.scale = scale;
  return input;
}

// At scale 1.5 the minimum of 900x600 becomes 1350x900. An inner size of 1400x890 is wide enough
// but 10 too low, and one short side is enough for a reset to 1200x760 times 1.5, which is
// 1800x1140. With the 10x10 frame the outer size is 1810x1150. The height is cut to 1040, which
// leaves 1030 inside and forces y to 0, while x stays 10 because 10 + 1810 still fits in 1920. An
// overhanging window moves only as far as needed: 1920 - 1000 gives x = 920.
TEST(PlanClamp, KeepsTheWindowOnItsWorkAreaAtAUsableSize) {
  const ClampCase cases[] = {
      {"fits: unchanged", window_at(100, 50, 1220, 800, 1200, 760), {false, 100, 50, 1200, 760, 20, 40, false}},
      {"exactly the minimum at scale 1 is not too small", window_at(0, 0, 900, 600, 900, 600),
       {false, 0, 0, 900, 600, 0, 0, false}},
      {"too small at scale 1.5: reset to 1800x1140 plus the frame, fitted", window_at(10, 10, 1410, 900, 1400, 890, 1.5),
       {false, 10, 0, 1800, 1030, 10, 10, true}},
      {"left of the work area moves to work x", window_at(-50, 10, 1000, 700, 1000, 700),
       {false, 0, 10, 1000, 700, 0, 0, false}},
      {"overhanging the right edge moves left until it fits", window_at(1500, 10, 1000, 700, 1000, 700),
       {false, 920, 10, 1000, 700, 0, 0, false}},
      {"wider than the work area: the work width at work x", window_at(300, 0, 2500, 700, 2500, 700),
       {false, 0, 0, 1920, 700, 0, 0, false}},
      {"inner size unreadable: no frame, the outer size fitted", window_at(0, 0, 2000, 1100, std::nullopt, 0),
       {false, 0, 0, 1920, 1040, 0, 0, false}},
      {"maximized covering the work area within 16 px is left alone", window_at(-8, -8, 1936, 1056, 1936, 1056, 1, true),
       {true, 0, 0, 1, 1, 0, 0, false}},
      {"maximized but smaller is clamped like any other", window_at(0, 0, 1800, 1000, 1800, 1000, 1, true),
       {false, 0, 0, 1800, 1000, 0, 0, false}},
      {"positions far out saturate instead of overflowing", window_at(INT32_MAX, INT32_MIN, 1000, 700, 1000, 700),
       {false, 920, 0, 1000, 700, 0, 0, false}},
  };
  for (const auto& c : cases) {
    const ClampPlan plan = plan_clamp(c.input);
    EXPECT_EQ(plan.leave_alone, c.plan.leave_alone) << c.what;
    // For a window left alone only the flag has a meaning.
    if (plan.leave_alone) continue;
    EXPECT_EQ(std::tuple(plan.x, plan.y, plan.inner_width, plan.inner_height, plan.frame_width, plan.frame_height,
                         plan.too_small),
              std::tuple(c.plan.x, c.plan.y, c.plan.inner_width, c.plan.inner_height, c.plan.frame_width,
                         c.plan.frame_height, c.plan.too_small))
        << c.what;
  }
  // The conversion to whole pixels has to cope with any double: not-a-number gives 0, a value too
  // large stops at INT32_MAX, and half a pixel gives 1.
  EXPECT_EQ(scaled_length(std::nan(""), 1), 0);
  EXPECT_EQ(scaled_length(1e12, 1), INT32_MAX);
  EXPECT_EQ(scaled_length(0.5, 1), 1);
  EXPECT_EQ(shortest_decimal(1), "1");
  EXPECT_EQ(shortest_decimal(1.25), "1.25");
}

// The 800x500 window is below the minimum and is reset to 1200x760. From (1500,900) it would
// overhang both edges, so it moves to 1920 - 1200 = 720 and 1040 - 760 = 280.
TEST(ClampMainWindow, MovesAndResizesTheWindowAndLogsBothLines) {
  ShellFixture shell;
  ::setenv("YERU_CLAMP_LOG", "", 1);
  auto state = shell.main().state();
  state.position = {1500, 900};
  state.inner_size = {800, 500};
  // Without a frame the outer and inner sizes are equal, as both log lines show.
  state.frame = {0, 0};
  shell.main().set_state(state);
  clamp_main_window(shell.app());
  ::unsetenv("YERU_CLAMP_LOG");
  EXPECT_EQ(shell.main().state().inner_size, (framework::PhysicalSize{1200, 760}));
  EXPECT_EQ(shell.main().state().position, (framework::PhysicalPosition{720, 280}));
  std::ifstream log(shell.home.runtime_dir() / "yeru" / "yeru-clamp.log");
  std::stringstream text;
  text << log.rdbuf();
  // The whole file is compared, so one clamp has to write exactly these two lines.
  EXPECT_EQ(text.str(),
            "before pos=(1500,900) outer=800x500 inner=800x500 work=(0,0)1920x1040 max=false decorated=true scale=1 "
            "tooSmall=true\n"
            "after  pos=(720,280) targetOuter=1200x760 targetInner=1200x760 frame=0x0\n");
}

TEST(ClampMainWindow, NeverTouchesAFullscreenWindow) {
  ShellFixture shell;
  auto state = shell.main().state();
  state.fullscreen = true;
  // Far below the minimum size, so a clamp that missed the fullscreen state would resize the
  // window and be noticed.
  state.inner_size = {100, 100};
  shell.main().set_state(state);
  clamp_main_window(shell.app());
  EXPECT_EQ(changes(shell.main().calls()), std::vector<std::string>{});
}

// Close requests: the page that listens hears of it, the watchdog decides.
struct CloseFixture : ShellFixture {
  CloseFixture() {
    watch_main_window(app(), app().window("main"));
    // Only a page that listens for this event holds up the close; without this line the window
    // would be destroyed at once and no watchdog test could work.
    main().headless_webview()->listen_in_page(framework::close_requested_event);
    // Shown so that a test can see a close hide it.
    EXPECT_TRUE(main().show());
  }
  bool destroyed() const { return harness.fixture.main_window->is_destroyed(); }
  void hold(bool held) { EXPECT_EQ(harness.call(&hold_close_command, "hold_close", {{"hold", held}}), "ok null"); }
};

TEST(CloseMainWindow, ThePageHearsTheCloseAndTheWatchdogDestroysTheWindowAfterOneAndAHalfSeconds) {
  CloseFixture shell;
  ASSERT_TRUE(shell.main().close());
  shell.flush();
  ASSERT_EQ(shell.main().headless_webview()->state().events.size(), 1u);
  EXPECT_EQ(shell.main().headless_webview()->state().events[0].event, framework::close_requested_event);
  EXPECT_FALSE(shell.destroyed());
  // The window has to survive until the last millisecond before the watchdog is due.
  shell.clock->advance(close_watchdog_ms - 1);
  EXPECT_FALSE(shell.destroyed());
  shell.clock->advance(1);
  EXPECT_TRUE(shell.destroyed());
  // Without its main window the program ends, with code 0.
  EXPECT_EQ(shell.backend().wait_for_exit(std::chrono::seconds(5)), 0);
}

// The second request comes 500 ms after the first and must not start or extend a watchdog. The one
// from the first request ends at 500 + 1000 = 1500 ms, finds the hold and leaves the window alone.
// A request after that needs a watchdog of its own, which destroys the window because the hold has
// been released.
TEST(CloseMainWindow, TwoRequestsWithinTheWatchdogStartOneAndALaterRequestANewOne) {
  CloseFixture shell;
  shell.hold(true);
  ASSERT_TRUE(shell.main().close());
  shell.clock->advance(500);
  ASSERT_TRUE(shell.main().close());
  EXPECT_EQ(shell.clock->pending(), 2u);  // one watchdog and the freeze watchdog's tick
  shell.clock->advance(1000);
  EXPECT_FALSE(shell.destroyed());  // held
  shell.hold(false);
  ASSERT_TRUE(shell.main().close());
  shell.clock->advance(close_watchdog_ms);
  EXPECT_TRUE(shell.destroyed());
}

TEST(CloseMainWindow, AHoldProtectsForTenSecondsOnTheSteadyClock) {
  const struct {
    std::int64_t held_before_check;
    bool kept;
  } cases[] = {{9900, true}, {9999, true}, {10000, false}, {12000, false}};
  for (const auto& c : cases) {
    CloseFixture shell;
    shell.hold(true);
    // The hold is checked when the watchdog ends, not when the close is asked for. Advancing by
    // the difference first puts that check at exactly the given age: for 9900 the close comes at
    // 8400 ms and the check 1500 ms later. At 10000 ms the hold has already run out.
    shell.clock->advance(c.held_before_check - close_watchdog_ms);
    ASSERT_TRUE(shell.main().close());
    shell.clock->advance(close_watchdog_ms);
    EXPECT_EQ(!shell.destroyed(), c.kept) << c.held_before_check;
  }
}

TEST(CloseMainWindow, InBackgroundModeACloseHidesTheWindowAndStartsNoWatchdog) {
  CloseFixture shell;
  EXPECT_EQ(shell.harness.call(&set_background_mode_command, "set_background_mode", {{"enabled", true}}), "ok null");
  ASSERT_TRUE(shell.main().close());
  // Flushed before the events are checked, so that one still on its way would be seen.
  shell.flush();
  EXPECT_FALSE(shell.main().state().visible);
  EXPECT_TRUE(shell.main().headless_webview()->state().events.empty());
  // Twice the watchdog's time, so one started by mistake would have destroyed the window by now.
  shell.clock->advance(close_watchdog_ms * 2);
  EXPECT_FALSE(shell.destroyed());
  // The text "yes" is refused as an argument and not read as true.
  EXPECT_EQ(shell.harness.call(&set_background_mode_command, "set_background_mode", {{"enabled", "yes"}}).substr(0, 4),
            "err ");
}

TEST(CloseMainWindow, APageThatDoesNotListenLetsTheWindowGoAtOnce) {
  ShellFixture shell;
  watch_main_window(shell.app(), shell.app().window("main"));
  // Nobody in the page listens, so the window is destroyed without the clock being advanced.
  ASSERT_TRUE(shell.main().close());
  EXPECT_TRUE(shell.harness.fixture.main_window->is_destroyed());
  EXPECT_EQ(shell.backend().wait_for_exit(std::chrono::seconds(5)), 0);
}

// Spaces around the colour are dropped and the leading `#` may be absent or repeated. What is left
// must be six characters, not merely six bytes: "fbfa" and the two-byte letter after it make six
// bytes but are still refused. Text of the right length with a wrong digit gets the other error.
TEST(SetWindowBackground, ReadsHexColoursAndAnswersThePartsErrors) {
  ShellFixture shell;
  const struct {
    std::string color;
    std::string answer;
  } cases[] = {
      {" #FBFAF5 ", "ok null"},
      {"fbfaf5", "ok null"},
      {"##fbfaf5", "ok null"},
      {"#fff", "err expected #rrggbb"},
      {"#fbfa\xC3\xA9", "err expected #rrggbb"},
      {"#gg0000", "err invalid digit found in string"},
      {"#12345g", "err invalid digit found in string"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell.harness.call(&set_window_background_command, "set_window_background", {{"color", c.color}}), c.answer)
        << c.color;
  }
  // fb, fa and f5 are 251, 250 and 245, and the alpha is always 255. The refused colours came last
  // in the list, so this also shows that they changed nothing in the window or its page.
  EXPECT_EQ(shell.main().state().background_color, (framework::Rgba{251, 250, 245, 255}));
  EXPECT_EQ(shell.main().headless_webview()->state().background_color, (framework::Rgba{251, 250, 245, 255}));
  // A call without a page fails as an argument error, although its colour is valid.
  EXPECT_EQ(shell.harness.call(&set_window_background_command, "set_window_background", {{"color", "#000000"}},
                               yeru::testing::Caller::no_page)
                .substr(0, 21),
            "err invalid argument ");
}

TEST(SystemTheme, AnswersTheCallingWindowsTheme) {
  ShellFixture shell;
  EXPECT_EQ(shell.harness.call(&system_theme_command, "system_theme"), "ok \"light\"");
  auto state = shell.main().state();
  state.theme = framework::Theme::dark;
  shell.main().set_state(state);
  EXPECT_EQ(shell.harness.call(&system_theme_command, "system_theme"), "ok \"dark\"");
  // From here the window's theme query fails, and its text reaches the caller as the command's
  // error.
  shell.main().failures().fail("theme", "no theme");
  EXPECT_EQ(shell.harness.call(&system_theme_command, "system_theme"), "err no theme");
}

// The stored true must outlast a save made while the window is not maximized, as long as it has
// not been maximized in this run. After maximize() the window's own state counts, so the last
// save, made after unmaximize(), writes false.
TEST(SaveWindowStateNow, KeepsAStoredMaximizedStateUntilTheWindowWasMaximizedInThisRun) {
  ShellFixture shell({}, true);
  std::filesystem::create_directories(shell.home.app_data());
  const auto file = shell.home.app_data() / ".window-state.json";
  std::ofstream(file) << R"({"main":{"maximized":true}})";
  shell.window_state->manage(shell.app().window("main"));
  ASSERT_TRUE(shell.main().unmaximize());
  EXPECT_EQ(shell.harness.call(&save_window_state_now_command, "save_window_state_now"), "ok null");
  EXPECT_EQ(stored_main_maximized(shell.app()), true);  // left alone
  ASSERT_TRUE(shell.main().maximize());
  EXPECT_EQ(shell.harness.call(&save_window_state_now_command, "save_window_state_now"), "ok null");
  ASSERT_TRUE(shell.main().unmaximize());
  EXPECT_EQ(shell.harness.call(&save_window_state_now_command, "save_window_state_now"), "ok null");
  EXPECT_EQ(stored_main_maximized(shell.app()), false);
}

TEST(OpenDevtools, OpensTheCallersToolsAndIgnoresAFailure) {
  ShellFixture shell;
  EXPECT_EQ(shell.harness.call(&open_devtools_command, "open_devtools"), "ok null");
  EXPECT_EQ(shell.main().headless_webview()->state().devtools_opened, 1u);
  // The command answers null even when the tools cannot be opened, so the page learns nothing of
  // the failure.
  shell.main().headless_webview()->failures().fail("open_devtools", "no tools");
  EXPECT_EQ(shell.harness.call(&open_devtools_command, "open_devtools"), "ok null");
}

}  // namespace
}  // namespace yeru::shell
