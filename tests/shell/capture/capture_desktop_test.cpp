#include "shell/capture/capture_commands.hpp"
#include "shell/capture/capture_placement.hpp"
#include "shell/capture/capture_window.hpp"
#include "shell/setup/managed_states.hpp"

#include "platform/x11/x11_foreground_window.hpp"
#include "support/child_process.hpp"
#include "support/desktop_calls.hpp"

#include <gtest/gtest.h>

namespace yeru::shell {
namespace {

using framework::Monitor;
using framework::PhysicalPosition;
using yeru::testing::blank_page;
using yeru::testing::call_on_main;
using yeru::testing::ChildProcess;
using yeru::testing::GuiHarness;
using yeru::testing::GuiOptions;
using yeru::testing::run_program;
using yeru::testing::wait_until;

// 130 characters, ten of them outside ASCII: the source keeps the first 120.
std::string long_title() {
  std::string title;
  for (int i = 0; i < 10; ++i) title += "\xD0\x96";  // Ж
  return title + std::string(120, 'n');
}

std::string first_120() {
  std::string title;
  for (int i = 0; i < 10; ++i) title += "\xD0\x96";
  return title + std::string(110, 'n');
}

// The screen of the test server split into two monitors side by side, 960 pixels wide each.
void split_screen() {
  run_program({"xrandr", "--setmonitor", "left", "960/254x1080/286+0+0", "screen"});
  run_program({"xrandr", "--setmonitor", "right", "960/254x1080/286+960+0", "none"});
}

TEST(CaptureOnTheDesktop, OpensOnThePointersMonitorWithTheTitleOfTheWindowInFront) {
  split_screen();
  GuiHarness harness(GuiOptions{.pages = {{"/capture.html", blank_page}, {"/index.html", blank_page}}});
  ASSERT_TRUE(register_managed_states(*harness.app));
  ASSERT_TRUE(harness.app->manage<platform::ForegroundWindow>(platform::X11ForegroundWindow::create()));
  // Another program's window, made the active one by the window manager.
  ChildProcess helper({"xev", "-geometry", "300x200+40+40"}, "", false);
  harness.run([&] {
    const auto id = run_program({"xdotool", "search", "--sync", "--name", "^Event Tester$"});
    const std::string window_id = id.substr(0, id.find('\n'));
    run_program({"xdotool", "set_window", "--name", long_title(), window_id});
    run_program({"xdotool", "windowactivate", "--sync", window_id});
    run_program({"xdotool", "mousemove", "--sync", "1500", "500"});  // on the right monitor

    EXPECT_EQ(call_on_main(harness, &read_capture_source_command, "read_capture_source"), "ok \"" + first_120() + "\"");
    EXPECT_EQ(call_on_main(harness, &open_capture_window_command, "open_capture_window"), "ok null");
    EXPECT_EQ(call_on_main(harness, &take_capture_source_command, "take_capture_source"), "ok \"" + first_120() + "\"");
    EXPECT_EQ(call_on_main(harness, &take_capture_source_command, "take_capture_source"), "ok null");

    ASSERT_TRUE(wait_until([&] { return harness.app->window("capture") != nullptr; }));
    auto capture = harness.app->window("capture");
    const auto monitors = harness.app->available_monitors().value();
    ASSERT_EQ(monitors.size(), 2u);
    const Monitor right = monitors[0].bounds.position.x == 960 ? monitors[0] : monitors[1];
    const Monitor left = monitors[0].bounds.position.x == 0 ? monitors[0] : monitors[1];
    // Nobody shows the blank page's window: the retry does, focused, on the right monitor.
    ASSERT_TRUE(wait_until([&] { return yeru::testing::answered_true(capture->is_visible()); }, std::chrono::seconds(5)));
    // The size is read with the position: a loaded window manager may still be settling the
    // frame when the window first shows.
    const auto centred_on_monitor = [&](const Monitor& monitor) {
      return capture->outer_position().value() == centred_on(monitor, capture->outer_size().value());
    };
    const auto where = [&] {
      const auto position = capture->outer_position().value();
      const auto size = capture->outer_size().value();
      return std::to_string(position.x) + "," + std::to_string(position.y) + " " + std::to_string(size.width) + "x" +
             std::to_string(size.height);
    };
    EXPECT_TRUE(wait_until([&] { return centred_on_monitor(right); })) << where();
    EXPECT_TRUE(wait_until([&] { return yeru::testing::answered_true(capture->is_focused()); }));
    EXPECT_NE(run_program({"xprop", "-root", "_NET_ACTIVE_WINDOW"}).find("window id"), std::string::npos);

    // A second summon with the pointer on the left monitor moves it there.
    run_program({"xdotool", "mousemove", "--sync", "300", "300"});
    EXPECT_EQ(call_on_main(harness, &open_capture_window_command, "open_capture_window"), "ok null");
    EXPECT_TRUE(wait_until([&] { return centred_on_monitor(left); })) << where();
    // Our own window was in front this time: no source.
    EXPECT_EQ(call_on_main(harness, &take_capture_source_command, "take_capture_source"), "ok null");
  });
}

}  // namespace
}  // namespace yeru::shell
