/*
 * Drives windows of a headless app and checks both what each call answers and what the in-memory
 * window records. Parameterised tests pass a body to run_as, which runs it on the app's main
 * thread or on a worker, and the same expectations must hold for both. State lives in a fixture
 * built anew in each test, whose main window starts hidden, so the order of calls within a test
 * matters. Other tests cover maximizing against the work area, close and destroy events, window
 * creation and page load events.
 */
#include "framework/window.hpp"

#include "framework/webview.hpp"
#include "support/headless_app.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace yeru::framework {
namespace {

using yeru::testing::HeadlessApp;

// Runs `body` on the main thread or on a thread of its own, so that each any-thread call is
// exercised from both.
enum class Caller { main_thread, worker };

// The bodies capture locals of the test by reference and the tests check results straight
// afterwards, so the body has to be finished on return; the join sees to that for the worker. A
// failed ASSERT inside a body leaves just the body, and the test carries on after run_as.
void run_as(Caller caller, HeadlessApp& fixture, const std::function<void()>& body) {
  if (caller == Caller::main_thread) {
    fixture.backend->run_on_main(body);
  } else {
    std::thread worker(body);
    worker.join();
  }
}

class WindowOperations : public ::testing::TestWithParam<Caller> {};

TEST_P(WindowOperations, ChangeAndQueryTheWindowFromAnyThread) {
  HeadlessApp fixture;
  run_as(GetParam(), fixture, [&] {
    auto window = fixture.app.window("main");
    ASSERT_TRUE(window);
    EXPECT_EQ(window->is_visible().value(), false);
    EXPECT_TRUE(window->show());
    EXPECT_TRUE(window->set_focus());
    EXPECT_TRUE(window->set_position({-20, 35}));
    EXPECT_TRUE(window->set_inner_size({1000, 700}));
    EXPECT_TRUE(window->set_decorations(false));
    EXPECT_TRUE(window->maximize());
    EXPECT_EQ(window->is_visible().value(), true);
    EXPECT_EQ(window->is_focused().value(), true);
    EXPECT_EQ(window->is_maximized().value(), true);
    EXPECT_EQ(window->is_decorated().value(), false);
    // Shown and maximized, it covers the work area, as under a window manager.
    EXPECT_EQ(window->outer_position().value(), (PhysicalPosition{0, 0}));
    // Maximizing replaced the position -20, 35 and the size 1000 by 700 set above. With
    // decorations off, the inner size equals the whole work area.
    EXPECT_EQ(window->inner_size().value(), (PhysicalSize{1920, 1040}));
    EXPECT_EQ(window->current_monitor().value()->work_area.size, (PhysicalSize{1920, 1040}));
    EXPECT_TRUE(window->webview()->set_background_color({251, 250, 245, 255}));
  });
  // The log is compared whole and in order, queries included, so a call added to the body above
  // needs its entry here. Setting the background colour goes through the webview and leaves no
  // entry, which is why it is checked separately below.
  EXPECT_EQ(fixture.main_window->calls(),
            (std::vector<std::string>{"is_visible", "show", "set_focus", "set_position -20 35",
                                      "set_inner_size 1000 700", "set_decorations false", "maximize", "is_visible",
                                      "is_focused", "is_maximized", "is_decorated", "outer_position", "inner_size",
                                      "current_monitor"}));
  EXPECT_EQ(fixture.main_window->headless_webview()->state().background_color, (Rgba{251, 250, 245, 255}));
}

// The in-memory window manager does what the desktop's does: a window shown and maximized
// covers its monitor's work area and gets its place back once unmaximized, while a hidden
// window keeps the geometry it was given (GTK reports the maximized state at once, before any
// window manager has seen the window).
TEST(HeadlessWindowManager, AShownMaximizedWindowCoversTheWorkAreaAndAHiddenOneKeepsItsPlace) {
  HeadlessApp fixture;
  auto window = fixture.app.window("main");
  ASSERT_TRUE(window->set_position({150, 120}));
  ASSERT_TRUE(window->set_inner_size({1000, 700}));
  const auto area = window->current_monitor().value()->work_area;
  // Read from the window instead of assumed to be 1000 by 700, because that was set as the inner
  // size and the outer size may differ. It is taken before the first maximize, as the geometry to
  // come back to.
  const PhysicalSize outer_before = window->outer_size().value();
  // The steps share one window and each starts from the state the previous one left, so they
  // cannot be reordered or run alone. For example, "unmaximized" expects 150, 120 again because
  // the first step maximized the window while it sat there.
  const struct {
    const char* step;
    std::function<Status()> act;
    bool maximized;
    PhysicalRect outer;
  } steps[] = {
      // maximized while hidden: maximized, where it was put
      {"maximized hidden", [&] { return window->maximize(); }, true, {{150, 120}, outer_before}},
      // shown: the window manager maximizes it over the work area
      {"shown", [&] { return window->show(); }, true, area},
      // unmaximized: back where it was
      {"unmaximized", [&] { return window->unmaximize(); }, false, {{150, 120}, outer_before}},
      // maximized while shown
      {"maximized shown", [&] { return window->maximize(); }, true, area},
      // hidden and shown again: still maximized over the work area
      {"hidden", [&] { return window->hide(); }, true, area},
      {"shown again", [&] { return window->show(); }, true, area},
  };
  for (const auto& step : steps) {
    // Fatal, since the later steps would be judged from a wrong starting state.
    ASSERT_TRUE(step.act()) << step.step;
    EXPECT_EQ(window->is_maximized().value(), step.maximized) << step.step;
    EXPECT_EQ(window->outer_position().value(), step.outer.position) << step.step;
    EXPECT_EQ(window->outer_size().value(), step.outer.size) << step.step;
  }
}

TEST_P(WindowOperations, ScriptedFailuresAnswerTheirTextAndChangeNothing) {
  HeadlessApp fixture;
  // Failures are keyed by the operation names that also appear in calls(), and are set before the
  // body runs.
  fixture.main_window->failures().fail("show", "the window system refused");
  fixture.main_window->failures().fail("is_fullscreen", "no answer");
  run_as(GetParam(), fixture, [&] {
    auto window = fixture.app.window("main");
    auto shown = window->show();
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error(), "the window system refused");
    EXPECT_EQ(window->is_fullscreen().error(), "no answer");
    // The refused show must not have marked the window visible.
    EXPECT_EQ(window->is_visible().value(), false);
  });
}

TEST_P(WindowOperations, ADestroyedWindowAnswersErrorsAndLeavesTheApp) {
  HeadlessApp fixture;
  auto window = fixture.app.window("main");
  int destroyed_events = 0;
  window->add_event_handler([&](Window&, WindowEvent& event) {
    if (event.kind == WindowEventKind::destroyed) ++destroyed_events;
  });
  run_as(GetParam(), fixture, [&] {
    EXPECT_TRUE(window->destroy());
    // The handle held by the test outlives the window, and calls through it answer an error text.
    EXPECT_EQ(window->show().error(), window_destroyed_text);
    EXPECT_EQ(window->is_visible().error(), window_destroyed_text);
    EXPECT_EQ(window->destroy().error(), window_destroyed_text);
  });
  // The second destroy in the body fails and must not send a second event.
  EXPECT_EQ(destroyed_events, 1);
  EXPECT_EQ(fixture.app.window("main"), nullptr);
  EXPECT_EQ(window->webview(), nullptr);
}

// The lambda supplies the last part of the test name, which has to be unique within the suite. Any
// value other than main_thread is called Worker, so a third Caller would need a name of its own.
INSTANTIATE_TEST_SUITE_P(FromBothThreads, WindowOperations, ::testing::Values(Caller::main_thread, Caller::worker),
                         [](const auto& param_info) { return param_info.param == Caller::main_thread ? "MainThread" : "Worker"; });

TEST(WindowClose, AHandlerCanPreventTheCloseOtherwiseTheWindowGoes) {
  HeadlessApp fixture;
  auto window = fixture.app.window("main");
  bool keep_open = true;
  std::vector<std::thread::id> handler_threads;
  window->add_event_handler([&](Window&, WindowEvent& event) {
    handler_threads.push_back(std::this_thread::get_id());
    if (event.kind == WindowEventKind::close_requested && keep_open) event.prevent_close = true;
  });
  // A prevented close still counts as success; whether the window went has to be asked separately.
  EXPECT_TRUE(window->close());
  EXPECT_FALSE(window->is_destroyed());
  keep_open = false;
  EXPECT_TRUE(window->close());
  EXPECT_TRUE(window->is_destroyed());
  // The first close adds one entry, and the second adds a close request followed by the destroyed
  // event.
  ASSERT_EQ(handler_threads.size(), 3u);  // two close requests, one destroyed
  std::thread::id main_id;
  fixture.backend->run_on_main([&] { main_id = std::this_thread::get_id(); });
  for (const auto& id : handler_threads) EXPECT_EQ(id, main_id);
}

TEST(WindowCreation, SecondWindowOfALabelIsRefusedAndCentringUsesTheWorkArea) {
  HeadlessApp fixture;
  WindowSpec window_spec;
  window_spec.label = "capture";
  window_spec.width = 640;
  window_spec.height = 200;
  window_spec.center = true;
  auto capture = fixture.app.create_window(window_spec);
  ASSERT_TRUE(capture);
  // Centred in the 1920 by 1040 work area: (1920 - 640) / 2 = 640 and (1040 - 200) / 2 = 420.
  EXPECT_EQ((*capture)->outer_position().value(), (PhysicalPosition{640, 420}));
  auto again = fixture.app.create_window(window_spec);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "a window labelled capture already exists");
  // The main window and the first capture window; the refused one left nothing behind.
  EXPECT_EQ(fixture.app.windows().size(), 2u);
}

TEST(WindowCreation, PageLoadHandlersSeeTheLoad) {
  HeadlessApp fixture;
  std::vector<PageLoadStage> stages;
  std::mutex mutex;
  // Creating the window and adding the handler in one main-thread task leaves no gap in which that
  // thread could deliver the first stage unseen.
  fixture.backend->run_on_main([&] {
    WindowSpec window_spec;
    window_spec.label = "splash";
    auto splash = fixture.app.create_window(window_spec);
    ASSERT_TRUE(splash);
    (*splash)->webview()->add_page_load_handler([&](Webview&, PageLoadStage stage) {
      std::lock_guard lock(mutex);
      stages.push_back(stage);
    });
  });
  // The stages arrive after the task above has returned, so the test waits for both, taking the
  // lock that the handler takes.
  ASSERT_TRUE(yeru::testing::wait_until([&] {
    std::lock_guard lock(mutex);
    return stages.size() == 2;
  }));
  EXPECT_EQ(stages, (std::vector<PageLoadStage>{PageLoadStage::started, PageLoadStage::finished}));
}

}  // namespace
}  // namespace yeru::framework
