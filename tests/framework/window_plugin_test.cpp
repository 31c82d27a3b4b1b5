/*
 * Drives the window commands the way a page does and checks both the answer and the headless
 * window behind it. A command goes as JSON text through CommandBridge on the main thread, and its
 * answer comes back through a Mailbox as text that begins with "ok" or "err". The tests then
 * compare that text, the window's state or the calls the window recorded.
 */
#include "framework/command_bridge.hpp"

#include "framework/webview.hpp"
#include "support/answers.hpp"
#include "support/headless_app.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

namespace yeru::framework {
namespace {

using yeru::testing::describe;
using yeru::testing::HeadlessApp;
using yeru::testing::Mailbox;

constexpr const char* key = "0123456789abcdefghij";
constexpr const char* own_origin = "yeru-app://localhost";

// A capture window on a desktop of a 1x and a 2x monitor; the pages may call every window
// command (which ones each window may call is the grant table's business, tested with it).
struct WindowPluginFixture {
  WindowPluginFixture() : fixture(options()) {
    WindowSpec spec;
    spec.label = "capture";
    spec.visible = false;
    (void)fixture.app.create_window(spec);
    capture = fixture.backend->headless_window("capture");
    bridge = std::make_unique<CommandBridge>(
        fixture.app, BridgeOptions{.invoke_key = key,
                                   .page_origin = own_origin,
                                   .ipc_url = "yeru-app://ipc/invoke",
                                   .check_plugin_command = [](std::string_view, std::string_view) { return true; },
                                   .invoke_handler = [](CommandCall&) { return false; }});
  }

  static HeadlessOptions options() {
    HeadlessOptions options;
    // Added behind the default monitor, so the tests reach it as index 1. It starts at x 1920, and
    // its work area is 40 pixels shorter than the monitor (1560 of 1600).
    options.monitors.push_back(Monitor{"hidpi", {{1920, 0}, {2560, 1600}}, {{1920, 0}, {2560, 1560}}, 2.0});
    return options;
  }

  // `caller` is the window whose webview the call comes from, and the one acted on unless `args`
  // carries a "label" naming another. The caller must still be open, as its lookup is
  // dereferenced.
  std::string call(const std::string& command, Json args = Json::object(), const char* caller = "capture") {
    Mailbox<std::string> answer;
    const Json body{{"cmd", "plugin:window|" + command}, {"key", key}, {"args", std::move(args)}};
    fixture.backend->run_on_main([&] {
      bridge->handle(BridgeCall{dump_json(body), own_origin, fixture.app.window(caller)->webview()},
                     [&](Answer settled) { answer.put(describe(settled)); });
    });
    // A wait that ends empty becomes a text of its own, so the comparison fails readably.
    return answer.wait().value_or("no answer");
  }

  // Declared first so that it is built before the bridge, which is given its app, and destroyed
  // after it.
  HeadlessApp fixture;
  std::shared_ptr<HeadlessWindow> capture;
  std::unique_ptr<CommandBridge> bridge;
};

TEST(WindowPlugin, CaptureWindowCommandsActOnTheCallersWindow) {
  WindowPluginFixture f;
  EXPECT_EQ(f.call("show"), "ok null");
  EXPECT_EQ(f.call("is_visible"), "ok true");
  EXPECT_EQ(f.call("set_focus"), "ok null");
  EXPECT_EQ(f.call("set_position", {{"value", {{"Physical", {{"x", -40}, {"y", 25}}}}}}), "ok null");
  EXPECT_EQ(f.call("outer_position"), "ok {\"x\":-40,\"y\":25}");
  // Sizes and positions come in two forms: one key naming the unit, as above, or a "type" beside
  // its "data", as here.
  EXPECT_EQ(f.call("set_size", {{"value", {{"type", "Physical"}, {"data", {{"width", 700}, {"height", 220}}}}}}),
            "ok null");
  EXPECT_EQ(f.call("inner_size"), "ok {\"width\":700,\"height\":220}");
  // At this window's scale of 1 the logical 300 x 120 gives the same number of physical pixels.
  EXPECT_EQ(f.call("set_min_size", {{"value", {{"Logical", {{"width", 300}, {"height", 120}}}}}}), "ok null");
  EXPECT_EQ(f.capture->state().min_size, (PhysicalSize{300, 120}));
  // A null value is not an error here: it removes the limit.
  EXPECT_EQ(f.call("set_min_size", {{"value", nullptr}}), "ok null");
  EXPECT_EQ(f.capture->state().min_size, std::nullopt);
  EXPECT_EQ(f.call("set_resizable", {{"value", false}}), "ok null");
  EXPECT_FALSE(f.capture->state().resizable);
  EXPECT_EQ(f.call("start_dragging"), "ok null");
  EXPECT_EQ(f.call("hide"), "ok null");
  EXPECT_EQ(f.call("is_visible"), "ok false");
  // The main window was never touched.
  EXPECT_TRUE(f.fixture.main_window->calls().empty());
  // Has to come last, since call() could no longer find "capture" as the caller.
  EXPECT_EQ(f.call("close"), "ok null");
  EXPECT_EQ(f.fixture.app.window("capture"), nullptr);
}

TEST(WindowPlugin, LogicalValuesFollowTheWindowsMonitorAndBadValuesAreRefused) {
  WindowPluginFixture f;
  auto state = f.capture->state();
  state.monitor = WindowPluginFixture::options().monitors[1];  // the 2x monitor
  f.capture->set_state(state);
  // At scale 2, x is 1000 * 2 = 2000, and y is 10.4 * 2 = 20.8, rounded to 21.
  EXPECT_EQ(f.call("set_position", {{"value", {{"Logical", {{"x", 1000}, {"y", 10.4}}}}}}), "ok null");
  EXPECT_EQ(f.call("outer_position"), "ok {\"x\":2000,\"y\":21}");
  EXPECT_EQ(f.call("scale_factor"), "ok 2.0");

  const std::pair<const char*, Json> refused[] = {
      // no value, a value of neither form, a missing coordinate, an empty size, a bad flag
      {"set_position", Json::object()},
      {"set_position", {{"value", {{"Inches", {{"x", 1}, {"y", 1}}}}}}},
      {"set_position", {{"value", {{"Physical", {{"x", 1}}}}}}},
      {"set_size", {{"value", {{"Physical", {{"width", 0}, {"height", 5}}}}}}},
      {"set_resizable", {{"value", "no"}}},
  };
  // Only the start of the answer is compared, as the rest depends on the case. A width of 0 is
  // enough to refuse a size, even beside a usable height of 5.
  for (const auto& [command, args] : refused) {
    EXPECT_TRUE(f.call(command, args).starts_with("err invalid ")) << command << " " << args.dump();
  }
  EXPECT_EQ(f.call("show", {{"label", "nowhere"}}), "err window not found: nowhere");
  // The fixture's permission check lets every command through, so this error comes from the
  // command being unknown, not from a missing grant.
  EXPECT_EQ(f.call("set_always_on_top", {{"value", true}}), "err Command plugin:window|set_always_on_top is not supported");
}

// What a page's own title bar and borders need on an undecorated window.
TEST(WindowPlugin, TheUndecoratedWindowsChromeMinimizesMaximizesAndDragsItsEdges) {
  WindowPluginFixture f;
  EXPECT_EQ(f.call("toggle_maximize"), "ok null");
  EXPECT_TRUE(f.capture->state().maximized);
  // Both command names flip the same state: the first call maximized the window, this one restores
  // it.
  EXPECT_EQ(f.call("internal_toggle_maximize"), "ok null");
  EXPECT_FALSE(f.capture->state().maximized);
  EXPECT_EQ(f.call("minimize"), "ok null");
  EXPECT_TRUE(f.capture->state().minimized);
  EXPECT_EQ(f.call("start_resize_dragging", {{"value", "SouthEast"}}), "ok null");
  EXPECT_EQ(f.capture->calls().back(), "start_resize_dragging 6");
  EXPECT_EQ(f.call("start_resize_dragging", {{"value", "Up"}}),
            "err invalid argument `value` for command `plugin:window|start_resize_dragging`: unknown resize direction Up");
  EXPECT_TRUE(f.call("start_resize_dragging").starts_with("err invalid argument `value`"));
  // Toggling has to ask for the current state first; when that question fails, the page gets the
  // error and no direction is guessed.
  f.capture->failures().fail("is_maximized", "no state");
  EXPECT_EQ(f.call("toggle_maximize"), "err no state");
}

TEST(WindowPlugin, ALabelNamesAnotherWindowAndMonitorsAnswerAsRecords) {
  WindowPluginFixture f;
  EXPECT_EQ(f.call("is_visible", {{"label", "main"}}), "ok false");
  // The call still comes from "capture"; only the label turns it to the main window.
  EXPECT_EQ(f.call("show", {{"label", "main"}}, "capture"), "ok null");
  EXPECT_EQ(f.fixture.main_window->state().visible, true);
  // Drops the leading "ok " so that the rest parses as JSON.
  const auto monitors = parse_json(f.call("available_monitors").substr(3)).value();
  ASSERT_EQ(monitors.size(), 2u);
  EXPECT_EQ(monitors[1]["position"], (Json{{"x", 1920}, {"y", 0}}));
  EXPECT_EQ(monitors[1]["workArea"]["size"], (Json{{"width", 2560}, {"height", 1560}}));
  EXPECT_EQ(monitors[1]["scaleFactor"], 2.0);
  EXPECT_EQ(f.call("cursor_position"), "ok {\"x\":100,\"y\":100}");
}

}  // namespace
}  // namespace yeru::framework
