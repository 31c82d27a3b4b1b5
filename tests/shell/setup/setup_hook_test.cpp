/*
 * Runs the start-up hook against a headless backend and checks what it leaves behind: the splash
 * window, the tray icon, the menu and the prepared main window. Each hook test builds its own
 * ShellFixture, arranges the main window or a failure first, calls setup_app, then reads recorded
 * calls and window state. Time moves only when a test advances the fixture's clock, and page loads
 * are simulated on the main thread.
 */
#include "shell/setup/setup_hook.hpp"

#include "framework/window.hpp"
#include "shell/launch/launch_flags.hpp"
#include "shell/setup/splash_window.hpp"
#include "support/shell_fixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace yeru::shell {
namespace {

using yeru::testing::ShellFixture;

// A single pixel with four bytes of 255. Tests that pass an empty icon instead expect no tray.
const framework::TrayImage tray_icon{1, 1, Bytes(4, 255)};

// What the hook did to the main window, queries left out.
std::vector<std::string> changes(const std::vector<std::string>& calls) {
  std::vector<std::string> out;
  for (const auto& call : calls) {
    // Matching is by prefix: "is_visible" would be dropped, while "set_decorations false" stays.
    if (!call.starts_with("is_") && !call.starts_with("outer_") && !call.starts_with("inner_") &&
        !call.starts_with("current_monitor") && !call.starts_with("theme")) {
      out.push_back(call);
    }
  }
  return out;
}

void show_main(ShellFixture& shell) {
  // The whole state is read, changed and written back, so the other fields keep their values. No
  // reveal runs here.
  auto state = shell.main().state();
  state.visible = true;
  shell.main().set_state(state);
}

TEST(SplashWindow, IsASmallSeeThroughPageAboveTheOthersThatNeverTakesTheFocus) {
  const auto definition = splash_window_spec();
  EXPECT_EQ(definition.label, "splash");
  EXPECT_EQ(definition.url, "splash.html");
  EXPECT_EQ(definition.title, "Yeru");
  EXPECT_EQ(definition.width, 160);
  EXPECT_EQ(definition.height, 160);
  EXPECT_TRUE(definition.center);
  EXPECT_TRUE(definition.visible);
  EXPECT_TRUE(definition.always_on_top);
  EXPECT_TRUE(definition.skip_taskbar);
  EXPECT_TRUE(definition.transparent);
  EXPECT_EQ(definition.background_color, (framework::Rgba{0, 0, 0, 0}));
  EXPECT_FALSE(definition.focused);
  EXPECT_FALSE(definition.decorations);
  EXPECT_FALSE(definition.shadow);
  EXPECT_FALSE(definition.resizable || definition.minimizable || definition.maximizable || definition.closable);
}

TEST(SplashWindow, OnlyTheExactSwitchesAfterTheProgramPathLeaveItOut) {
  // The first argument is the program path and is not read as a switch, so {"--background"} alone
  // still gives a splash. "--Background" differs in case and "--background=1" has a suffix, so
  // neither matches.
  const struct {
    std::vector<std::string> args;
    bool splash;
  } cases[] = {
      {{"yeru"}, true},
      {{"yeru", "--background"}, false},
      {{"yeru", "notes.md", "--minimized"}, false},
      {{"yeru", "--Background"}, true},
      {{"yeru", "--background=1"}, true},
      {{"--background"}, true},
      {{"--minimized", "x"}, true},
  };
  for (const auto& c : cases) {
    // A fresh application for each case, so a splash from an earlier one cannot affect the result.
    ShellFixture shell;
    ASSERT_TRUE(setup_app(shell.app(), SetupHookOptions{.flags = launch_flags_of(c.args), .tray_icon = {}}));
    EXPECT_EQ(shell.app().window("splash") != nullptr, c.splash) << c.args.back();
  }
}

TEST(SetupHook, PreparesTheMainWindowInOrderAndTheFallbackRevealsItAfterEightSeconds) {
  ShellFixture shell;
  ASSERT_TRUE(setup_app(shell.app(), SetupHookOptions{.flags = {}, .tray_icon = tray_icon}));
  const auto splash = shell.backend().headless_window("splash");
  ASSERT_TRUE(splash);
  EXPECT_TRUE(splash->state().visible);
  EXPECT_EQ(shell.backend().trays().size(), 1u);
  EXPECT_TRUE(shell.app().menu());

  // The webview's settings first, the chrome last: the application menu is taken away from
  // the main window again, and the window stays hidden until the reveal.
  const auto webview_calls = shell.main().headless_webview()->calls();
  EXPECT_NE(std::find(webview_calls.begin(), webview_calls.end(), "disable_browser_accelerator_keys"),
            webview_calls.end());
  auto calls = changes(shell.main().calls());
  const auto undecorated = std::find(calls.begin(), calls.end(), "set_decorations false");
  const auto menu_removed = std::find(calls.begin(), calls.end(), "remove_menu");
  // Both must be found before they are compared: with "remove_menu" missing, its iterator would be
  // end() and the order check below would pass wrongly.
  ASSERT_NE(undecorated, calls.end());
  ASSERT_NE(menu_removed, calls.end());
  EXPECT_LT(undecorated, menu_removed);
  EXPECT_EQ(std::find(calls.begin(), calls.end(), "show"), calls.end());
  EXPECT_FALSE(shell.main().state().has_menu);

  // The two steps pin the limit to the millisecond: still hidden at 7999, shown at 7999 + 1 =
  // 8000.
  shell.clock->advance(7999);
  EXPECT_FALSE(shell.main().state().visible);
  shell.clock->advance(1);
  EXPECT_TRUE(shell.main().state().visible);
  EXPECT_EQ(shell.app().window("splash"), nullptr);
}

TEST(SetupHook, ASplashThatCannotBeMadeIsOneLineAndStartUpGoesOn) {
  ShellFixture shell;
  // Set after the fixture has its main window, so the creation that fails is the splash's.
  shell.backend().failures().fail("create_window", "no display");
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(setup_app(shell.app(), SetupHookOptions{.flags = {}, .tray_icon = tray_icon}));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[yeru] splash window: no display\n");
  EXPECT_EQ(shell.backend().trays().size(), 1u);
  // The main window lost its decorations, so the steps for it ran despite the failure.
  EXPECT_FALSE(shell.main().state().decorated);
}

TEST(SetupHook, WithoutAMainWindowOrAnIconTheRestStillRuns) {
  ShellFixture shell;
  ASSERT_TRUE(shell.app().window("main")->destroy());
  EXPECT_TRUE(setup_app(shell.app(), SetupHookOptions{.flags = {}, .tray_icon = {}}));
  EXPECT_TRUE(shell.app().window("splash"));
  EXPECT_TRUE(shell.backend().trays().empty());
  EXPECT_TRUE(shell.app().menu());
}

TEST(SplashWindow, ClosesAtOnceWhenTheMainWindowIsAlreadyVisible) {
  ShellFixture shell;
  // Must come before setup_app, as the test is about a window already visible when the hook runs.
  show_main(shell);
  ASSERT_TRUE(setup_app(shell.app(), SetupHookOptions{.flags = {}, .tray_icon = {}}));
  EXPECT_EQ(shell.app().window("splash"), nullptr);
}

TEST(SplashWindow, ClosesItselfWhenItsPageFinishesLoadingAfterTheReveal) {
  ShellFixture shell;
  ASSERT_TRUE(setup_app(shell.app(), SetupHookOptions{.flags = {}, .tray_icon = {}}));
  const auto splash = shell.backend().headless_window("splash");
  ASSERT_TRUE(splash);
  shell.backend().run_on_main([&] { splash->headless_webview()->simulate_page_load(); });
  EXPECT_TRUE(shell.app().window("splash"));  // the main window is still hidden

  show_main(shell);
  // The same page loads a second time, so the check has to run on each load and not be used up by
  // the first.
  shell.backend().run_on_main([&] { splash->headless_webview()->simulate_page_load(); });
  EXPECT_EQ(shell.app().window("splash"), nullptr);
}

}  // namespace
}  // namespace yeru::shell
