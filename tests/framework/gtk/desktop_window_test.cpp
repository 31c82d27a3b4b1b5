/*
 * Drives real windows through their life: hidden and shown state, geometry, closing, destruction
 * and label uniqueness. The operation tests run twice, once calling from the main thread and once
 * from a worker, because Window methods must give the same answers on both. Windows are opened
 * from the worker in either case, since open_window blocks until the page has loaded and the loop
 * must stay free to load it. Values of a hidden window are read back at once, while geometry and
 * focus of a shown one are polled.
 */
#include "framework/window.hpp"

#include "gui_harness.hpp"

#include <gtest/gtest.h>

namespace yeru::framework {
namespace {

using yeru::testing::blank_page;
using yeru::testing::GuiHarness;
using yeru::testing::GuiOptions;
using yeru::testing::wait_until;

// The thread a parameterised test calls the window operations from.
enum class Caller { main_thread, worker };

// Runs `body` on the main thread (posted and awaited) or right here on the worker.
void run_as(Caller caller, GuiHarness& harness, const std::function<void()>& body) {
  // The harness already runs the test body on a worker, so this case needs no hand-over.
  if (caller == Caller::worker) return body();
  // Blocks until the task has run, which keeps the by-reference captures valid. The true only
  // fills the Result; failed expectations inside body are recorded by the test framework itself.
  auto done = run_on_main(*harness.backend->main_thread(), [&]() -> Result<bool> {
    body();
    return true;
  });
  // A failed ASSERT leaves only this helper, so the calling test goes on after it.
  ASSERT_TRUE(done) << done.error();
}

// Holds no state; it exists to give each test below a Caller through GetParam().
class DesktopWindowOperations : public ::testing::TestWithParam<Caller> {};

TEST_P(DesktopWindowOperations, HiddenWindowTakesGeometryAndStateWithoutShowing) {
  GuiHarness harness(GuiOptions{.pages = {{"/index.html", blank_page}}});
  harness.run([&] {
    auto window = harness.open_window("main", "index.html");
    ASSERT_TRUE(window);
    // Only the operations move to the chosen thread. Opening the window on the main thread would
    // stall the loop that has to finish the page load.
    run_as(GetParam(), harness, [&] {
      EXPECT_EQ(window->is_visible().value(), false);
      EXPECT_EQ(window->inner_size().value(), (PhysicalSize{800, 600}));
      EXPECT_TRUE(window->set_inner_size({1000, 700}));
      // A negative x is a valid position, left of the screen's origin, and must come back
      // unclamped.
      EXPECT_TRUE(window->set_position({-30, 45}));
      // No polling here: while the window is hidden, the set values have to be readable straight
      // away, even from the thread that runs the loop.
      EXPECT_EQ(window->inner_size().value(), (PhysicalSize{1000, 700}));
      EXPECT_EQ(window->outer_position().value(), (PhysicalPosition{-30, 45}));
      EXPECT_TRUE(window->maximize());
      EXPECT_EQ(window->is_maximized().value(), true);
      EXPECT_TRUE(window->unmaximize());
      EXPECT_EQ(window->is_maximized().value(), false);
      EXPECT_TRUE(window->set_fullscreen(true));
      EXPECT_EQ(window->is_fullscreen().value(), true);
      EXPECT_TRUE(window->set_fullscreen(false));
      EXPECT_EQ(window->is_fullscreen().value(), false);
      // Ends the round of state changes by checking that none of them minimised or showed the
      // window.
      EXPECT_EQ(window->is_minimized().value(), false);
      EXPECT_EQ(window->is_visible().value(), false);
      // A hidden window cannot take the focus; asking must not show it.
      EXPECT_EQ(window->set_focus().error(), "a hidden window cannot take the focus");
      EXPECT_EQ(window->is_visible().value(), false);
    });
  });
}

TEST_P(DesktopWindowOperations, ShownWindowMovesResizesAndTakesTheFocus) {
  GuiHarness harness(GuiOptions{.pages = {{"/index.html", blank_page}}});
  harness.run([&] {
    auto window = harness.open_window("main", "index.html");
    ASSERT_TRUE(window);
    run_as(GetParam(), harness, [&] {
      // Without decorations there is no frame around the content, which is why the inner and the
      // outer size are both expected to be 640x480 further down.
      EXPECT_TRUE(window->set_decorations(false));
      EXPECT_TRUE(window->set_position({120, 80}));
      EXPECT_TRUE(window->show());
      EXPECT_TRUE(window->set_focus());
      EXPECT_TRUE(window->set_background_color({251, 250, 245, 255}));
      EXPECT_TRUE(window->webview()->set_background_color({251, 250, 245, 255}));
      EXPECT_TRUE(window->remove_menu());
      EXPECT_EQ(window->is_visible().value(), true);
      EXPECT_EQ(window->is_decorated().value(), false);
    });
    // The window system applies geometry asynchronously; watch it arrive.
    EXPECT_TRUE(wait_until([&] { return window->outer_position().value() == PhysicalPosition{120, 80}; }))
        << window->outer_position().value().x << "," << window->outer_position().value().y;
    // Success of set_focus() means the request was made; the focus itself arrives later, so it is
    // polled from the worker while the loop runs.
    EXPECT_TRUE(wait_until([&] { return window->is_focused().value(); }));
    EXPECT_TRUE(window->set_inner_size({640, 480}));
    EXPECT_TRUE(wait_until([&] { return window->inner_size().value() == PhysicalSize{640, 480}; }));
    EXPECT_TRUE(wait_until([&] { return window->outer_size().value() == PhysicalSize{640, 480}; }));
    const auto monitor = window->current_monitor().value();
    ASSERT_TRUE(monitor.has_value());
    EXPECT_EQ(monitor->bounds, (PhysicalRect{{0, 0}, {1920, 1080}}));
    EXPECT_EQ(monitor->scale_factor, 1.0);
    EXPECT_TRUE(window->theme());
    EXPECT_TRUE(window->hide());
    EXPECT_EQ(window->is_visible().value(), false);
  });
}

// The generator gives readable suffixes, so a test name ends in /MainThread or /Worker instead of
// /0 or /1.
INSTANTIATE_TEST_SUITE_P(Callers, DesktopWindowOperations, ::testing::Values(Caller::main_thread, Caller::worker),
                         [](const auto& param_info) { return param_info.param == Caller::main_thread ? "MainThread" : "Worker"; });

TEST(DesktopWindowClose, HandlersMayPreventACloseAndDestroyedWindowsAnswerErrors) {
  GuiHarness harness(GuiOptions{.pages = {{"/index.html", blank_page}}});
  harness.run([&] {
    auto window = harness.open_window("main", "index.html", /*visible=*/true);
    ASSERT_TRUE(window);
    // One handler serves both closes: with keep_open true it refuses the first, and after the flag
    // is cleared it lets the second through.
    std::atomic<bool> keep_open{true};
    std::atomic<int> close_requests{0};
    std::atomic<int> destroyed_events{0};
    window->add_event_handler([&](Window&, WindowEvent& event) {
      if (event.kind == WindowEventKind::close_requested) {
        ++close_requests;
        // The handler answers by writing into the event, which it gets by reference.
        event.prevent_close = keep_open.load();
      }
      if (event.kind == WindowEventKind::destroyed) ++destroyed_events;
    });
    // close() reports success even though the handler keeps the window open. The counter is read
    // right after it, so the handler must have run before close() returns.
    EXPECT_TRUE(window->close());
    EXPECT_EQ(close_requests.load(), 1);
    EXPECT_FALSE(window->is_destroyed());
    EXPECT_EQ(window->is_visible().value(), true);

    keep_open = false;
    EXPECT_TRUE(window->close());
    EXPECT_TRUE(window->is_destroyed());
    EXPECT_EQ(destroyed_events.load(), 1);
    // The application has let go of the label, but the pointer held here stays usable: its calls
    // answer with an error or null.
    EXPECT_EQ(harness.app->window("main"), nullptr);
    EXPECT_EQ(window->show().error(), window_destroyed_text);
    EXPECT_EQ(window->webview(), nullptr);

    // destroy() raises no close request.
    auto other = harness.open_window("other", "index.html");
    ASSERT_TRUE(other);
    int other_requests = 0;
    other->add_event_handler([&](Window&, WindowEvent& event) {
      if (event.kind == WindowEventKind::close_requested) ++other_requests;
    });
    EXPECT_TRUE(other->destroy());
    EXPECT_TRUE(other->is_destroyed());
    EXPECT_EQ(other_requests, 0);
  });
}

TEST(DesktopWindowCreate, LabelsAreUniqueAndPagesLoadFromTheApplicationScheme) {
  GuiHarness harness(GuiOptions{.pages = {{"/index.html", "<title>own page</title>"}}});
  harness.run([&] {
    ASSERT_TRUE(harness.open_window("main", "index.html"));
    WindowSpec again;
    again.label = "main";
    again.url = "index.html";
    EXPECT_EQ(harness.app->create_window(again).error(), "a window labelled main already exists");
    // The script is the body of an async function, so it needs its own return. The relative
    // index.html has become a full address in the application's scheme.
    EXPECT_EQ(harness.page("main", "return [location.href, document.title];"),
              (Json{"yeru-app://localhost/index.html", "own page"}));
    EXPECT_EQ(harness.app->windows().size(), 1u);
  });
}

}  // namespace
}  // namespace yeru::framework
