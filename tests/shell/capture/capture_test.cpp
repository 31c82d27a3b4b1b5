#include "shell/capture/capture_commands.hpp"
#include "shell/capture/capture_placement.hpp"
#include "shell/capture/capture_source.hpp"
#include "shell/capture/capture_window.hpp"
#include "shell/setup/managed_states.hpp"

#include "platform/foreground_window.hpp"
#include "support/command_harness.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

namespace yeru::shell {
namespace {

using framework::HeadlessOptions;
using framework::Monitor;
using framework::PhysicalPosition;
using framework::PhysicalRect;
using framework::PhysicalSize;
using yeru::testing::CommandHarness;
using yeru::testing::HeadlessApp;
using yeru::testing::wait_until;

const Monitor left_monitor{"left", {{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1040}}, 1.0};
const Monitor right_monitor{"right", {{1920, 0}, {1280, 1024}}, {{1920, 0}, {1280, 1024}}, 1.0};

// A foreground-window service that answers what the test puts in.
class SetForegroundWindow final : public platform::ForegroundWindow {
 public:
  void set(std::optional<std::string> title) {
    std::lock_guard lock(m_mutex);
    m_title = std::move(title);
  }

 protected:
  std::optional<std::string> query_title() override {
    std::lock_guard lock(m_mutex);
    return m_title;
  }

 private:
  std::mutex m_mutex;
  std::optional<std::string> m_title;
};

TEST(CaptureSource, TitlesAreTrimmedCutAndOursDropped) {
  const std::string long_title = std::string(125, 'a');
  const std::string long_wide = std::string(60, 'x') + [] {
    std::string s;
    for (int i = 0; i < 70; ++i) s += "\xE7\xAC\x94";  // 笔
    return s;
  }();
  const struct {
    std::string raw;
    std::optional<std::string> expected;
  } cases[] = {
      {"Notes - Editor", "Notes - Editor"},
      // trimmed by Unicode white space (an ideographic space too)
      {"  \t\xE3\x80\x80Report\n ", "Report"},
      // our own windows' title, even with spaces around, and nothing at all
      {"  Yeru  ", std::nullopt},
      {"yeru", "yeru"},
      {"", std::nullopt},
      {" \t ", std::nullopt},
      // cut to 120 characters, counted as characters, not bytes
      {long_title, std::string(120, 'a')},
      {long_wide, long_wide.substr(0, 60 + 60 * 3)},
      // bytes that are not UTF-8 are replaced, not dropped
      {"A\xFF" "B", "A\xEF\xBF\xBD" "B"},
  };
  for (const auto& c : cases) EXPECT_EQ(capture_title_from(c.raw), c.expected) << c.raw;
}

TEST(CapturePlacement, MonitorUnderThePointerByEdgeRule) {
  const Monitor monitors[] = {left_monitor, right_monitor};
  const struct {
    PhysicalPosition point;
    MonitorEdges edges;
    const char* expected;  // monitor name, or "" for none
  } cases[] = {
      {{10, 10}, MonitorEdges::half_open, "left"},
      {{1919, 1079}, MonitorEdges::half_open, "left"},
      // the shared edge belongs to the right monitor, for both rules (the first that holds it)
      {{1920, 500}, MonitorEdges::half_open, "right"},
      {{1920, 500}, MonitorEdges::closed, "left"},
      // the right and bottom edges: outside for an existing window, inside for a new one
      {{3200, 100}, MonitorEdges::half_open, ""},
      {{3200, 100}, MonitorEdges::closed, "right"},
      {{100, 1080}, MonitorEdges::half_open, ""},
      {{100, 1080}, MonitorEdges::closed, "left"},
      {{2500, 1050}, MonitorEdges::closed, ""},
      {{-1, 0}, MonitorEdges::closed, ""},
  };
  for (const auto& c : cases) {
    const auto found = monitor_at(c.point, monitors, c.edges);
    EXPECT_EQ(found ? found->name : "", c.expected) << c.point.x << "," << c.point.y;
  }
}

TEST(CapturePlacement, ReachableWhenA48PixelSquareIsOnOneMonitor) {
  const Monitor monitors[] = {left_monitor, right_monitor};
  const struct {
    PhysicalRect window;
    bool reachable;
  } cases[] = {
      {{{100, 100}, {640, 200}}, true},
      // 48 x 48 inside the left edge, then one pixel less
      {{{-592, 0}, {640, 200}}, true},
      {{{-593, 0}, {640, 200}}, false},
      // below the right monitor (shorter) but still on the left one
      {{{1000, 1032}, {640, 200}}, true},
      {{{2000, 1000}, {640, 200}}, false},
      // a window smaller than 48 counts when all of it is on a monitor
      {{{1900, 10}, {20, 20}}, true},
      {{{1910, 10}, {20, 20}}, false},
      // far away: no overflow
      {{{2147483000, 2147483000}, {4294967295u, 4294967295u}}, false},
      {{{-2147483647 - 1, -2147483647 - 1}, {4294967295u, 4294967295u}}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(overlaps_any_monitor(c.window, monitors), c.reachable)
        << c.window.position.x << "," << c.window.position.y << " " << c.window.size.width;
  }
  EXPECT_FALSE(overlaps_any_monitor({{0, 0}, {10, 10}}, std::span<const Monitor>()));
  EXPECT_EQ(centred_on(right_monitor, {640, 200}), (PhysicalPosition{1920 + 320, 412}));
  EXPECT_EQ(centred_on(left_monitor, {1921, 1081}), (PhysicalPosition{0, 0}));  // halves toward zero
  EXPECT_EQ(centred_on(left_monitor, {4294967295u, 10}).x, -2147482687);
}

TEST(CapturePlacement, AnExistingWindowMovesOnlyWhenItMust) {
  const std::vector<Monitor> monitors = {left_monitor, right_monitor};
  const auto decide = [&](PhysicalRect window, std::optional<Monitor> cursor, std::optional<Monitor> primary) {
    const auto target = monitor_to_centre_existing(window, monitors, cursor, primary);
    return target ? target->name : std::string("stays");
  };
  // on the pointer's monitor and reachable: stays, even partly off screen
  EXPECT_EQ(decide({{-200, 100}, {640, 200}}, left_monitor, std::nullopt), "stays");
  EXPECT_EQ(decide({{-600, -100}, {1240, 240}}, left_monitor, std::nullopt), "stays");
  EXPECT_EQ(decide({{-10, 100}, {60, 60}}, left_monitor, std::nullopt), "stays");
  // on the other monitor, or its centre off the pointer's: centred on the pointer's
  EXPECT_EQ(decide({{2000, 100}, {640, 200}}, left_monitor, std::nullopt), "left");
  EXPECT_EQ(decide({{-1200, 100}, {1240, 200}}, left_monitor, std::nullopt), "left");
  // centre on the pointer's monitor, but no 48 x 48 area on any monitor
  EXPECT_EQ(decide({{-29, 100}, {60, 60}}, left_monitor, std::nullopt), "left");
  // without a pointer monitor: stays when reachable, else the primary, else the first
  EXPECT_EQ(decide({{2000, 100}, {640, 200}}, std::nullopt, left_monitor), "stays");
  EXPECT_EQ(decide({{9000, 9000}, {640, 200}}, std::nullopt, right_monitor), "right");
  EXPECT_EQ(decide({{9000, 9000}, {640, 200}}, std::nullopt, std::nullopt), "left");
}

// An application on a desktop of two monitors, the pointer on the right one, with the
// capture source and a settable foreground window.
struct CaptureFixture {
 private:
  // Declared before the harness so they outlive it: its backend may still deliver an event to
  // the observer that records into them while it is torn down.
  std::mutex m_events_mutex;
  std::vector<std::string> m_events;

 public:
  CaptureFixture() : harness() {
    HeadlessOptions options;
    options.monitors = {left_monitor, right_monitor};
    options.cursor = PhysicalPosition{2500, 600};
    harness.fixture.backend->set_options(options);
    EXPECT_TRUE(register_managed_states(app()));
    EXPECT_TRUE(app().manage<platform::ForegroundWindow>(foreground));
  }
  const framework::App& app() { return harness.fixture.app; }
  std::shared_ptr<framework::HeadlessWindow> capture() { return harness.fixture.backend->headless_window("capture"); }
  // The summon runs on its own queue: run one here and wait for it.
  void summon() {
    std::thread worker([&] { summon_capture_window(app()); });
    worker.join();
  }
  std::vector<std::string> events() {
    std::lock_guard lock(m_events_mutex);
    return m_events;
  }
  void record_events() {
    harness.fixture.backend->set_event_observer([this](const std::string& label, const std::string& event, const std::string& payload) {
      std::lock_guard lock(m_events_mutex);
      m_events.push_back(label + " " + event + " " + payload);
    });
  }

  CommandHarness harness;
  std::shared_ptr<SetForegroundWindow> foreground = std::make_shared<SetForegroundWindow>();
};

TEST(CaptureWindow, BuiltHiddenOnThePointersMonitorThenShownByTheRetry) {
  CaptureFixture f;
  f.summon();
  auto capture = f.capture();
  ASSERT_TRUE(capture);
  const auto state = capture->state();
  EXPECT_FALSE(state.visible);
  EXPECT_FALSE(state.has_menu);
  EXPECT_EQ(state.position, (PhysicalPosition{1920 + (1280 - 640) / 2, (1024 - 200) / 2}));
  const auto spec = capture_window_spec();
  EXPECT_EQ(spec.url, "capture.html");
  EXPECT_EQ(spec.title, "Yeru");
  EXPECT_TRUE(spec.always_on_top && spec.skip_taskbar && spec.transparent && !spec.decorations && !spec.visible);
  // Nobody showed it: after 1.2 s the retry does, with the focus.
  const auto start = std::chrono::steady_clock::now();
  retry_capture_focus(capture);
  EXPECT_TRUE(capture->state().visible);
  EXPECT_TRUE(capture->state().focused);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST(CaptureWindow, TheRetryNeverShowsAWindowTheUserDismissed) {
  CaptureFixture f;
  f.summon();
  auto capture = f.capture();
  ASSERT_TRUE(capture);
  // The page showed it and the user pressed Escape before the retry came.
  ASSERT_TRUE(capture->show());
  ASSERT_TRUE(capture->hide());
  capture->clear_calls();
  retry_capture_focus(capture);
  EXPECT_FALSE(capture->state().visible);
  EXPECT_EQ(capture->calls(), (std::vector<std::string>{"is_visible"}));
  // A window that is gone is left alone too.
  ASSERT_TRUE(capture->destroy());
  retry_capture_focus(capture);
}

TEST(CaptureWindow, QueuedRetryShowsTheNewWindowAfterItsDelay) {
  CaptureFixture f;
  spawn_capture_window_thread(f.app());
  ASSERT_TRUE(wait_until([&] { return f.capture() != nullptr; }));
  EXPECT_FALSE(f.capture()->state().visible);
  EXPECT_TRUE(wait_until([&] { return f.capture()->state().visible; }, std::chrono::seconds(5)));
}

TEST(CaptureWindow, AnExistingWindowIsMovedToThePointerShownFocusedAndAnnounced) {
  CaptureFixture f;
  f.summon();
  auto capture = f.capture();
  ASSERT_TRUE(capture);
  f.record_events();
  auto state = capture->state();
  state.position = {100, 100};  // on the left monitor; the pointer is on the right one
  state.minimized = true;
  capture->set_state(state);
  f.summon();
  EXPECT_EQ(f.capture(), capture);  // reused, not rebuilt
  state = capture->state();
  EXPECT_EQ(state.position, (PhysicalPosition{2240, 412}));
  EXPECT_FALSE(state.minimized);
  EXPECT_TRUE(state.visible);
  EXPECT_TRUE(state.focused);
  EXPECT_TRUE(wait_until([&] {
    const auto events = f.events();
    return std::count(events.begin(), events.end(), "main yeru:capture-summon null") == 1;
  }));

  // On the pointer's monitor, partly off its right edge but reachable: it stays.
  state.position = {2800, 100};
  capture->set_state(state);
  f.summon();
  EXPECT_EQ(capture->state().position, (PhysicalPosition{2800, 100}));
}

TEST(CaptureWindow, WithoutAPointerAnUnreachableWindowGoesToThePrimaryMonitor) {
  CaptureFixture f;
  f.summon();
  auto capture = f.capture();
  ASSERT_TRUE(capture);
  f.harness.fixture.backend->failures().fail("cursor_position", "no pointer");
  auto state = capture->state();
  state.position = {-5000, -5000};
  capture->set_state(state);
  f.summon();
  EXPECT_EQ(capture->state().position, (PhysicalPosition{(1920 - 640) / 2, (1080 - 200) / 2}));
}

TEST(CaptureWindow, AWindowThatCannotBeShownIsClosedAndBuiltAgain) {
  CaptureFixture f;
  f.summon();
  auto first = f.capture();
  ASSERT_TRUE(first);
  first->failures().fail("show", "the window system refused");
  f.summon();
  auto second = f.capture();
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
  EXPECT_TRUE(first->is_destroyed());
  EXPECT_FALSE(second->state().visible);  // new windows wait for their page or the retry
}

TEST(CaptureWindow, ABuildFailureIsReportedAndTheNextSummonTriesAgain) {
  CaptureFixture f;
  f.harness.fixture.backend->failures().fail("create_window", "no more windows");
  ::testing::internal::CaptureStderr();
  f.summon();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[yeru] capture window: no more windows\n");
  EXPECT_EQ(f.capture(), nullptr);
  f.harness.fixture.backend->failures().clear("create_window");
  f.summon();
  EXPECT_NE(f.capture(), nullptr);
}

TEST(CaptureWindow, ConcurrentSummonsBuildOneWindow) {
  CaptureFixture f;
  f.record_events();
  for (int i = 0; i < 4; ++i) spawn_capture_window_thread(f.app());
  // The first builds; the three after it find the window and show it.
  EXPECT_TRUE(wait_until([&] {
    const auto events = f.events();
    return std::count(events.begin(), events.end(), "main yeru:capture-summon null") == 3;
  }));
  EXPECT_EQ(f.harness.fixture.app.windows().size(), 2u);
}

TEST(CaptureCommands, OpenNotesTheWindowInFrontAndTakeHandsItOverOnce) {
  CaptureFixture f;
  f.foreground->set(std::string("  Quarterly report.xlsx - Sheets  "));
  EXPECT_EQ(f.harness.call(&read_capture_source_command, "read_capture_source"), "ok \"Quarterly report.xlsx - Sheets\"");
  EXPECT_EQ(f.harness.call(&take_capture_source_command, "take_capture_source"), "ok null");  // read notes nothing
  EXPECT_EQ(f.harness.call(&open_capture_window_command, "open_capture_window"), "ok null");
  EXPECT_TRUE(wait_until([&] { return f.capture() != nullptr; }));
  f.foreground->set(std::string("Something else"));
  EXPECT_EQ(f.harness.call(&take_capture_source_command, "take_capture_source"), "ok \"Quarterly report.xlsx - Sheets\"");
  EXPECT_EQ(f.harness.call(&take_capture_source_command, "take_capture_source"), "ok null");

  // Our own window in front, or none at all, empties the note.
  f.foreground->set(std::string("Yeru"));
  EXPECT_EQ(f.harness.call(&open_capture_window_command, "open_capture_window"), "ok null");
  EXPECT_EQ(f.harness.call(&take_capture_source_command, "take_capture_source"), "ok null");
  f.foreground->set(std::nullopt);
  EXPECT_EQ(f.harness.call(&read_capture_source_command, "read_capture_source"), "ok null");
}

TEST(CaptureCommands, WithoutAForegroundServiceTheSourceIsNull) {
  CommandHarness harness;
  ASSERT_TRUE(register_managed_states(harness.fixture.app));
  EXPECT_EQ(harness.call(&read_capture_source_command, "read_capture_source"), "ok null");
  EXPECT_EQ(harness.call(&open_capture_window_command, "open_capture_window"), "ok null");
  EXPECT_EQ(harness.call(&take_capture_source_command, "take_capture_source"), "ok null");
  EXPECT_TRUE(wait_until([&] { return harness.fixture.app.window("capture") != nullptr; }));
}

}  // namespace
}  // namespace yeru::shell
