#pragma once
// The thread that runs the window event loop. Window and App operations may be called from
// any thread: on the main thread they run inline, elsewhere they are posted to it and, when
// the caller needs the result, waited for. Never wait on it while holding a program lock.

#include "core/result.hpp"

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>

namespace yeru::framework {

class MainThread {
 public:
  virtual ~MainThread() = default;
  virtual bool is_current() const = 0;
  // Queues a task; false when the loop has ended (the task is then dropped unrun).
  virtual bool post(std::function<void()> task) = 0;
  // Queues a task that runs no sooner than `delay` from now, as a timer of the loop itself:
  // no thread waits for it. False when the loop has ended; a task still waiting when the
  // loop ends is dropped unrun.
  virtual bool post_after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
};

inline constexpr const char* event_loop_gone_text = "the event loop is not running";

// Runs `operation` (which answers a Result) on the main thread and answers its result.
template <class Operation>
auto run_on_main(MainThread& main_thread, Operation&& operation) -> std::invoke_result_t<Operation&> {
  using ResultType = std::invoke_result_t<Operation&>;
  if (main_thread.is_current()) return operation();
  auto promise = std::make_shared<std::promise<ResultType>>();
  auto future = promise->get_future();
  const bool posted = main_thread.post([promise, op = std::forward<Operation>(operation)]() mutable {
    try {
      promise->set_value(op());
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  if (!posted) return Error{event_loop_gone_text};
  try {
    return future.get();
  } catch (const std::future_error&) {
    // The loop ended with the task still queued.
    return Error{event_loop_gone_text};
  }
}

}  // namespace yeru::framework
