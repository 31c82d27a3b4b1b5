/*
 * Tests the tray on the headless backend, without a desktop: what is handed over when it is built,
 * what happens when it cannot be built, and what its menu items and icon events do. A fixture
 * builds the tray and keeps the backend's handle to it, through which the tests play the user's
 * clicks. The effects are then read from the main window, the app's windows and states, or the
 * exit code.
 */
#include "shell/tray_and_menu/tray.hpp"

#include "shell/capture/capture_window.hpp"
#include "shell/setup/managed_states.hpp"
#include "support/headless_app.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

namespace yeru::shell {
namespace {

using framework::ButtonState;
using framework::MouseButton;
using framework::TrayIconEvent;
using framework::TrayImage;
using yeru::testing::HeadlessApp;
using yeru::testing::wait_until;

// Two RGBA pixels, opaque red and half-transparent blue: 2 x 1 x 4 = 8 bytes.
TrayImage icon() { return TrayImage{2, 1, Bytes{255, 0, 0, 255, 0, 0, 255, 128}}; }

struct TrayFixture {
  TrayFixture() {
    EXPECT_TRUE(register_managed_states(fixture.app));
    EXPECT_TRUE(build_tray(fixture.app, icon()));
    const auto trays = fixture.backend->trays();
    EXPECT_EQ(trays.size(), 1u);
    // The expectation above does not stop the constructor, so an empty list must not be indexed;
    // tray then stays null.
    if (!trays.empty()) tray = trays[0];
  }
  HeadlessApp fixture;
  std::shared_ptr<framework::HeadlessTray> tray;
};

TEST(Tray, IconTooltipAndItemsInTheirOrder) {
  TrayFixture f;
  ASSERT_TRUE(f.tray);
  const auto& spec = f.tray->spec();
  EXPECT_EQ(spec.tooltip, "Yeru");
  // A left click must not open the menu, because it is used to bring the main window forward.
  EXPECT_FALSE(spec.menu_on_left_click);
  ASSERT_TRUE(spec.icon);
  EXPECT_EQ(spec.icon->rgba, icon().rgba);
  std::vector<std::string> items;
  for (const auto& item : spec.menu) items.push_back(item.id + " " + item.text);
  EXPECT_EQ(items, (std::vector<std::string>{"show \u663e\u793a Yeru", "capture \u5feb\u901f\u6355\u83b7",
                                             "quit \u9000\u51fa"}));
}

TEST(Tray, WithoutAnIconThereIsNoTrayAndNoFailure) {
  HeadlessApp fixture;
  // No icon counts as success, so start-up does not stop for it.
  EXPECT_TRUE(build_tray(fixture.app, std::nullopt));
  EXPECT_TRUE(fixture.backend->trays().empty());
}

TEST(Tray, ATrayTheDesktopCannotShowIsLoggedAndStartUpGoesOn) {
  HeadlessApp fixture;
  // Makes the backend's tray creation fail with this text. build_tray must still report success
  // and write the text as exactly one log line.
  fixture.backend->failures().fail("create_tray", "no session bus");
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(build_tray(fixture.app, icon()));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[yeru] tray: no session bus\n");
}

TEST(Tray, ShowAndALeftClickBringTheMainWindowForward) {
  TrayFixture f;
  // Changes only the minimized flag in a copy of the current state, so the click has something to
  // undo.
  f.fixture.main_window->set_state([&] {
    auto state = f.fixture.main_window->state();
    state.minimized = true;
    return state;
  }());
  f.tray->click_menu_item("show");
  auto state = f.fixture.main_window->state();
  EXPECT_TRUE(state.visible && state.focused && !state.minimized);

  // Only a click of the left button brings the window forward. A right or middle click, a double
  // click and the pointer entering the icon leave it hidden.
  for (const auto& [kind, button, brings_forward] :
       {std::tuple{TrayIconEvent::Kind::click, MouseButton::right, false},
        std::tuple{TrayIconEvent::Kind::click, MouseButton::middle, false},
        std::tuple{TrayIconEvent::Kind::double_click, MouseButton::left, false},
        std::tuple{TrayIconEvent::Kind::enter, MouseButton::left, false},
        std::tuple{TrayIconEvent::Kind::click, MouseButton::left, true}}) {
    // Each row starts from a hidden window, so a visible one is the work of that row's event.
    ASSERT_TRUE(f.fixture.main_window->hide());
    f.tray->send_icon_event(TrayIconEvent{kind, button, ButtonState::pressed, {5, 5}});
    EXPECT_EQ(f.fixture.main_window->state().visible, brings_forward) << static_cast<int>(kind);
  }
}

TEST(Tray, CaptureOpensTheCaptureWindowAndLeavesTheNotedSourceAlone) {
  TrayFixture f;
  // A title is noted beforehand and taken out at the end: getting it back shows that the click
  // neither replaced nor consumed it.
  f.fixture.app.state<CaptureSource>().replace("older title");
  f.tray->click_menu_item("capture");
  EXPECT_TRUE(wait_until([&] { return f.fixture.app.window(capture_window_label) != nullptr; }));
  EXPECT_EQ(f.fixture.app.state<CaptureSource>().take(), "older title");
}

TEST(Tray, QuitEndsTheProgramWithCodeZeroAndUnknownItemsDoNothing) {
  TrayFixture f;
  // Item ids are matched exactly: "Quit" is not "quit", and neither it nor an empty id may request
  // an exit.
  on_tray_menu_event(f.fixture.app, "Quit");
  on_tray_menu_event(f.fixture.app, "");
  EXPECT_EQ(f.fixture.backend->exit_code(), std::nullopt);
  f.tray->click_menu_item("quit");
  EXPECT_EQ(f.fixture.backend->wait_for_exit(std::chrono::seconds(5)), 0);
}

}  // namespace
}  // namespace yeru::shell
