/*
 * Runs the application object on a headless backend and checks its events, main-thread tasks,
 * desktop queries and exit code. The fixture's event loop runs on a thread other than the test's,
 * so results come back through a Mailbox, by polling, or under a mutex. The backend also plays the
 * outside world: it supplies monitors, cursor and clipboard, fails a named operation on request,
 * and can stop the loop to show what calls answer afterwards.
 */
#include "framework/app.hpp"

#include "framework/webview.hpp"
#include "support/headless_app.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace yeru::framework {
namespace {

using yeru::testing::HeadlessApp;
using yeru::testing::Mailbox;

// Emits twice from a worker thread and once from the test's own, with the listener removed in
// between. The pages therefore see three events, while the native listener hears one.
TEST(AppEvents, EmitReachesEveryPageInOrderAndTheNativeListeners) {
  HeadlessApp fixture;
  WindowSpec splash;
  splash.label = "splash";
  ASSERT_TRUE(fixture.app.create_window(splash));
  std::vector<std::string> heard;
  std::mutex mutex;
  const auto id = fixture.app.listen("yeru:menu", [&](const std::string& payload) {
    std::lock_guard lock(mutex);
    heard.push_back(payload);
  });
  std::thread worker([&] {
    EXPECT_TRUE(fixture.app.emit("yeru:menu", Json("file.new")));
    EXPECT_TRUE(fixture.app.emit("yeru:open-path", Json("/notes/a.md")));
  });
  worker.join();
  fixture.app.unlisten(id);
  EXPECT_TRUE(fixture.app.emit("yeru:menu", Json("file.open")));

  for (const char* label : {"main", "splash"}) {
    auto webview = fixture.backend->headless_window(label)->headless_webview();
    // Pages may receive events later than emit returns; waiting for all three also keeps the
    // indexes below in range.
    ASSERT_TRUE(yeru::testing::wait_until([&] { return webview->state().events.size() == 3; })) << label;
    const auto events = webview->state().events;
    EXPECT_EQ(events[0].event, "yeru:menu");
    // Payloads travel as JSON text, so a string keeps its quotes.
    EXPECT_EQ(events[0].payload_json, "\"file.new\"");
    EXPECT_EQ(events[1].event, "yeru:open-path");
    EXPECT_EQ(events[2].payload_json, "\"file.open\"");
  }
  // The open-path event went out under another name, and file.open came after the listener was
  // removed.
  EXPECT_EQ(heard, std::vector<std::string>{"\"file.new\""});
}

TEST(AppThreads, PostedTasksRunOnTheMainThreadInOrder) {
  HeadlessApp fixture;
  std::vector<int> order;
  Mailbox<bool> all_on_main;
  for (int i = 0; i < 5; ++i) {
    // The index is captured by value because the loop moves on before a task may run.
    ASSERT_TRUE(fixture.app.post_to_main([&, i] {
      order.push_back(i);
      if (i == 4) all_on_main.put(fixture.app.on_main_thread());
    }));
  }
  // The last task fills the mailbox after its own push, so once this wait returns the unguarded
  // vector is complete and no longer written.
  ASSERT_EQ(all_on_main.wait(), true);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_FALSE(fixture.app.on_main_thread());
}

// The tasks are posted in the reverse of the order they fall due, so running them in posting order
// would fail.
TEST(AppThreads, TimedTasksRunOnTheMainThreadWhenDueAndTheirOrder) {
  HeadlessApp fixture;
  std::mutex mutex;
  std::vector<std::string> order;
  Mailbox<bool> last_on_main;
  // Taken before posting, so the measured delay cannot come out shorter than the one asked for.
  const auto start = std::chrono::steady_clock::now();
  std::chrono::milliseconds late_after{0};
  const auto record = [&](const char* name) {
    std::lock_guard lock(mutex);
    order.emplace_back(name);
  };
  ASSERT_TRUE(fixture.app.post_to_main_after(std::chrono::milliseconds(150), [&] {
    late_after = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    record("late");
    // Comes last in the task, so the time and the order are recorded before the waiting test reads
    // them.
    last_on_main.put(fixture.app.on_main_thread());
  }));
  ASSERT_TRUE(fixture.app.post_to_main_after(std::chrono::milliseconds(30), [&] { record("soon"); }));
  ASSERT_TRUE(fixture.app.post_to_main([&] { record("now"); }));
  ASSERT_EQ(last_on_main.wait(), true);
  EXPECT_GE(late_after.count(), 150);
  std::lock_guard lock(mutex);
  EXPECT_EQ(order, (std::vector<std::string>{"now", "soon", "late"}));
}

TEST(AppThreads, PostingAfterTheLoopEndedFailsAndOperationsSaySo) {
  HeadlessApp fixture;
  // The task becomes the sole owner of this value, so the weak pointer expires exactly when the
  // task itself is destroyed.
  auto witness = std::make_shared<int>(0);
  std::weak_ptr<int> watch = witness;
  bool ran = false;
  // Still waiting when the loop ends: freed, never run.
  ASSERT_TRUE(fixture.app.post_to_main_after(std::chrono::hours(1), [&ran, witness = std::move(witness)] { ran = true; }));
  fixture.backend->stop();
  EXPECT_FALSE(ran);
  EXPECT_TRUE(watch.expired());
  // Even a task due at once is refused once the loop has ended.
  EXPECT_FALSE(fixture.app.post_to_main_after(std::chrono::milliseconds(0), [] {}));
  EXPECT_FALSE(fixture.app.post_to_main([] {}));
  EXPECT_EQ(fixture.app.cursor_position().error(), event_loop_gone_text);
  EXPECT_EQ(fixture.main_window->show().error(), event_loop_gone_text);
}

TEST(AppDesktop, MonitorsCursorAndClipboardAnswerFromAnyThread) {
  HeadlessOptions options;
  // Joins the one monitor the options already hold, which stays the primary. The cursor at x 2000
  // lies on this second one, which spans 1920 to 4480.
  options.monitors.push_back(Monitor{"second", {{1920, 0}, {2560, 1440}}, {{1920, 0}, {2560, 1400}}, 1.5});
  options.cursor = PhysicalPosition{2000, 10};
  options.clipboard_text = "copied";
  HeadlessApp fixture(options);
  std::thread worker([&] {
    EXPECT_EQ(fixture.app.available_monitors().value().size(), 2u);
    EXPECT_EQ(fixture.app.primary_monitor().value()->name, "headless-1");
    EXPECT_EQ(fixture.app.cursor_position().value(), (PhysicalPosition{2000, 10}));
    Mailbox<Result<std::string>> clipboard;
    fixture.app.read_clipboard_text([&](Result<std::string> text) { clipboard.put(std::move(text)); });
    // The outer value is what the mailbox received in time, the inner one the clipboard's own
    // result.
    EXPECT_EQ(clipboard.wait().value().value(), "copied");
  });
  worker.join();
  Mailbox<Result<std::string>> failed;
  // The failure is set before the read, and its text must come back unchanged as the error.
  fixture.backend->failures().fail("read_clipboard_text", "no owner");
  fixture.app.read_clipboard_text([&](Result<std::string> text) { failed.put(std::move(text)); });
  EXPECT_EQ(failed.wait().value().error(), "no owner");
  fixture.backend->failures().fail("cursor_position", "no pointer");
  EXPECT_EQ(fixture.app.cursor_position().error(), "no pointer");
}

// The first code is 0 on purpose of the check: if 0 were taken for "no code yet", the later 3
// would replace it.
TEST(AppExit, ExitRecordsTheFirstCode) {
  HeadlessApp fixture;
  fixture.app.exit(0);
  fixture.app.exit(3);
  EXPECT_EQ(fixture.backend->wait_for_exit(std::chrono::seconds(1)), 0);
}

}  // namespace
}  // namespace yeru::framework
