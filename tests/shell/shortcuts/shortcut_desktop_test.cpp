// Global shortcuts grabbed on a real X server with a window manager: keys typed with xdotool
// while another program's window is active, and a grab held by a second X client.

#include "framework/gtk/keybinder_shortcuts.hpp"
#include "platform/x11/x11_foreground_window.hpp"
#include "shell/capture/capture_commands.hpp"
#include "shell/shortcuts/global_shortcuts.hpp"
#include "shell/setup/managed_states.hpp"
#include "shell/shortcuts/shortcut_commands.hpp"
#include "support/child_process.hpp"
#include "support/desktop_calls.hpp"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <gtest/gtest.h>

namespace yeru::shell {
namespace {

using yeru::testing::answered_true;
using yeru::testing::blank_page;
using yeru::testing::call_on_main;
using yeru::testing::ChildProcess;
using yeru::testing::GuiHarness;
using yeru::testing::GuiOptions;
using yeru::testing::run_program;
using yeru::testing::wait_until;

// Another X client that grabs Control+Alt+J on the root window for as long as it lives.
class ForeignGrab {
 public:
  ForeignGrab() : m_display(XOpenDisplay(nullptr)) {
    if (m_display == nullptr) return;
    XGrabKey(m_display, XKeysymToKeycode(m_display, XK_j), ControlMask | Mod1Mask, DefaultRootWindow(m_display), True,
             GrabModeAsync, GrabModeAsync);
    XSync(m_display, False);
  }
  ~ForeignGrab() {
    if (m_display != nullptr) XCloseDisplay(m_display);
  }
  ForeignGrab(const ForeignGrab&) = delete;
  ForeignGrab& operator=(const ForeignGrab&) = delete;
  bool ok() const { return m_display != nullptr; }

 private:
  Display* m_display;
};

// Makes the other program's window the active one, so our windows are not.
void activate(const std::string& window_id) { run_program({"xdotool", "windowactivate", "--sync", window_id}); }

void press(const std::string& keys) { run_program({"xdotool", "key", "--clearmodifiers", keys}); }

TEST(ShortcutsOnTheDesktop, PressesSummonAndCaptureAndAGrabHeldElsewhereLeavesTheOldPairWorking) {
  GuiHarness harness(GuiOptions{.pages = {{"/capture.html", blank_page}, {"/index.html", blank_page}}});
  const framework::App app = *harness.app;
  ASSERT_TRUE(manage_global_shortcuts(app, framework::KeybinderShortcuts::create(global_shortcut_handler(app))));
  ASSERT_TRUE(register_managed_states(app));
  ASSERT_TRUE(app.manage<platform::ForegroundWindow>(platform::X11ForegroundWindow::create()));
  ChildProcess other({"xev", "-geometry", "300x200+40+40"}, "", false);
  harness.run([&] {
    auto main = harness.open_window("main", "index.html");
    ASSERT_TRUE(main);
    const auto found = run_program({"xdotool", "search", "--sync", "--name", "^Event Tester$"});
    const std::string other_id = found.substr(0, found.find('\n'));
    ASSERT_EQ(call_on_main(harness, &set_summon_shortcut_command, "set_summon_shortcut", {{"shortcut", "Ctrl+Alt+Y"}}),
              "ok null");
    ASSERT_EQ(call_on_main(harness, &set_capture_shortcut_command, "set_capture_shortcut", {{"shortcut", "control+alt+k"}}),
              "ok null");

    // Summon: the hidden main window comes up focused over the other program.
    activate(other_id);
    press("ctrl+alt+y");
    EXPECT_TRUE(wait_until([&] { return answered_true(main->is_visible()) && answered_true(main->is_focused()); }));

    // Capture: the other program's title is noted before the capture window comes up.
    activate(other_id);
    press("ctrl+alt+k");
    ASSERT_TRUE(wait_until([&] { return app.window("capture") != nullptr; }));
    EXPECT_TRUE(wait_until([&] { return answered_true(app.window("capture")->is_focused()); }, std::chrono::seconds(5)));
    EXPECT_EQ(call_on_main(harness, &take_capture_source_command, "take_capture_source"), "ok \"Event Tester\"");

    // Another client holds Control+Alt+J: taking it fails with the system's refusal ...
    ForeignGrab grab;
    ASSERT_TRUE(grab.ok());
    const auto refused = call_on_main(harness, &set_capture_shortcut_command, "set_capture_shortcut", {{"shortcut", "Ctrl+Alt+J"}});
    EXPECT_EQ(refused.rfind("err 注册失败（可能已被其他应用占用）：the display refused to grab Control+Alt+KeyJ", 0), 0u) << refused;
    // ... and the old pair still works.
    activate(other_id);
    press("ctrl+alt+y");
    EXPECT_TRUE(wait_until([&] { return answered_true(main->is_focused()); }));
    activate(other_id);
    press("ctrl+alt+k");
    EXPECT_TRUE(wait_until([&] { return answered_true(app.window("capture")->is_focused()); }, std::chrono::seconds(5)));
    EXPECT_EQ(call_on_main(harness, &take_capture_source_command, "take_capture_source"), "ok \"Event Tester\"");

    // Cleared, a shortcut no longer reaches the program.
    ASSERT_EQ(call_on_main(harness, &set_summon_shortcut_command, "set_summon_shortcut", {{"shortcut", nullptr}}), "ok null");
    activate(other_id);
    press("ctrl+alt+y");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(answered_true(main->is_focused()));
  });
}

}  // namespace
}  // namespace yeru::shell
