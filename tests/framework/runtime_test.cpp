/*
 * Checks that Runtime keeps its tasks and its blocking work on separate threads and survives what
 * they throw. Each test builds its own runtime, queues lambdas with spawn or spawn_blocking, and
 * learns what became of them through a Mailbox or a polled atomic, since they run on other
 * threads.
 */
#include "framework/runtime.hpp"

#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>

namespace yeru::framework {
namespace {

using yeru::testing::Mailbox;

TEST(Runtime, TasksAndBlockingWorkRunOffTheCallingThread) {
  Runtime runtime({.worker_threads = 2, .blocking_threads = 2});
  Mailbox<std::thread::id> task_thread;
  Mailbox<std::thread::id> blocking_thread;
  runtime.spawn([&] { task_thread.put(std::this_thread::get_id()); });
  runtime.spawn_blocking([&] { blocking_thread.put(std::this_thread::get_id()); });
  const auto task = task_thread.wait();
  const auto blocking = blocking_thread.wait();
  ASSERT_TRUE(task && blocking);
  EXPECT_NE(*task, std::this_thread::get_id());
  EXPECT_NE(*blocking, std::this_thread::get_id());
  EXPECT_NE(*task, *blocking);
}

TEST(Runtime, AThrowingTaskDoesNotStopTheWorkers) {
  // One thread of each kind: if a throw ended it, nothing would be left to run the increments
  // below and the count would never reach 2.
  Runtime runtime({.worker_threads = 1, .blocking_threads = 1});
  std::atomic<int> finished{0};
  for (int i = 0; i < 3; ++i) {
    runtime.spawn([] { throw std::runtime_error("task fault"); });
    // An int is no std::exception, so catching only that type would not contain it.
    runtime.spawn_blocking([] { throw 42; });
  }
  runtime.spawn([&] { ++finished; });
  runtime.spawn_blocking([&] { ++finished; });
  EXPECT_TRUE(yeru::testing::wait_until([&] { return finished == 2; }));
}

TEST(Runtime, BlockingWorkDoesNotHoldUpTasks) {
  Runtime runtime({.worker_threads = 1, .blocking_threads = 1});
  std::atomic<bool> release{false};
  runtime.spawn_blocking([&] {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  Mailbox<bool> task_ran;
  runtime.spawn([&] { task_ran.put(true); });
  EXPECT_EQ(task_ran.wait(), true);
  release = true;
}

TEST(Runtime, MoveOnlyTasksAreAccepted) {
  Runtime runtime;
  auto value = std::make_unique<int>(5);
  Mailbox<int> seen;
  // The captured unique_ptr makes the closure move-only; a std::function could not hold it.
  runtime.spawn([value = std::move(value), &seen] { seen.put(*value); });
  EXPECT_EQ(seen.wait(), 5);
}

}  // namespace
}  // namespace yeru::framework
