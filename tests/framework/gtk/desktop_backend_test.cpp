/*
 * Checks what the App answers about screens, pointer and clipboard, and how closures posted to it
 * reach the main thread over a real GTK loop. Test bodies run on a worker inside harness.run while
 * the loop holds the test's own thread, so results made on the loop come back through a Mailbox.
 * The last test lets the loop end first and then posts from the main thread.
 */
#include "framework/gtk/desktop_backend.hpp"

#include "gui_harness.hpp"

#include <gtest/gtest.h>

namespace yeru::framework {
namespace {

using yeru::testing::GuiHarness;
using yeru::testing::Mailbox;

TEST(DesktopBackend, ScreensPointerAndClipboard) {
  GuiHarness harness;
  harness.run([&] {
    const auto monitors = harness.app->available_monitors().value();
    ASSERT_EQ(monitors.size(), 1u);
    EXPECT_EQ(monitors[0].bounds, (PhysicalRect{{0, 0}, {1920, 1080}}));
    EXPECT_EQ(monitors[0].work_area, (PhysicalRect{{0, 0}, {1920, 1080}}));  // no panels on the test server
    const auto primary = harness.app->primary_monitor().value();
    // The call may succeed and still name no primary monitor, so the comparison is made only when
    // there is one.
    if (primary) {
      EXPECT_EQ(*primary, monitors[0]);
    }
    const auto cursor = harness.app->cursor_position().value();
    EXPECT_GE(cursor.x, 0);
    EXPECT_LT(cursor.x, 1920);

    EXPECT_TRUE(harness.backend->write_clipboard_text("from the test ✓"));
    Mailbox<Result<std::string>> clipboard;
    harness.app->read_clipboard_text([&](Result<std::string> text) { clipboard.put(std::move(text)); });
    // The outer value() unwraps what the Mailbox received, the inner one the Result of the read
    // itself.
    EXPECT_EQ(clipboard.wait().value().value(), "from the test ✓");
  });
}

TEST(DesktopMainThread, PostedTasksRunInOrderOnTheLoopThread) {
  GuiHarness harness;
  harness.run([&] {
    std::vector<int> order;
    Mailbox<bool> on_main;
    for (int i = 0; i < 500; ++i) {
      // i is captured by copy because a closure may run after the loop has moved on; the rest can
      // be references since the body waits for the last closure.
      ASSERT_TRUE(harness.app->post_to_main([&, i] {
        order.push_back(i);
        if (i == 499) on_main.put(harness.app->on_main_thread());
      }));
    }
    // order has no lock: it is read here only after closure 499, the last one to write to it, has
    // reported.
    ASSERT_EQ(on_main.wait(), true);
    ASSERT_EQ(order.size(), 500u);
    for (int i = 0; i < 500; ++i) ASSERT_EQ(order[i], i);
    EXPECT_FALSE(harness.app->on_main_thread());
  });
}

TEST(DesktopMainThread, TimedTasksRunOnTheLoopThreadWhenDue) {
  GuiHarness harness;
  harness.run([&] {
    std::vector<int> order;
    Mailbox<bool> on_main;
    const auto start = std::chrono::steady_clock::now();
    std::int64_t waited_ms = 0;
    // Posted in the reverse of the due order (120 ms, 20 ms, at once), so {0, 1, 2} shows that the
    // due time decides and not the order of posting.
    ASSERT_TRUE(harness.app->post_to_main_after(std::chrono::milliseconds(120), [&] {
      waited_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      order.push_back(2);
      on_main.put(harness.app->on_main_thread());
    }));
    ASSERT_TRUE(harness.app->post_to_main_after(std::chrono::milliseconds(20), [&] { order.push_back(1); }));
    ASSERT_TRUE(harness.app->post_to_main([&] { order.push_back(0); }));
    ASSERT_EQ(on_main.wait(), true);
    EXPECT_GE(waited_ms, 120);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  });
}

TEST(DesktopMainThread, AfterTheLoopPostsFailAndQueuedClosuresAreFreedUnrun) {
  GuiHarness harness;
  // Once moved into the closure, the only owning pointer lives there, so watch expires exactly
  // when the closure is destroyed.
  auto witness = std::make_shared<int>(0);
  std::weak_ptr<int> watch = witness;
  bool ran = false;
  harness.run([] {});
  // The loop has ended: this one is queued but never runs.
  EXPECT_TRUE(harness.app->post_to_main([&ran, witness = std::move(witness)] { ran = true; }));
  harness.backend->shutdown();
  EXPECT_FALSE(ran);
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(harness.app->post_to_main([] {}));
  EXPECT_FALSE(harness.app->post_to_main_after(std::chrono::milliseconds(0), [] {}));
  WindowSpec window_spec;
  window_spec.label = "late";
  EXPECT_EQ(harness.app->create_window(window_spec).error(), event_loop_gone_text);
}

}  // namespace
}  // namespace yeru::framework
