#pragma once
// The in-memory desktop's main thread: runs posted tasks one at a time, in posting order.

#include "framework/main_thread.hpp"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace yeru::framework {

class HeadlessMainThread final : public MainThread {
 public:
  HeadlessMainThread();
  ~HeadlessMainThread() override;

  bool is_current() const override;
  bool post(std::function<void()> task) override;
  // Ends the loop after the running task; queued tasks are dropped.
  void stop();

 private:
  void loop();

  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<std::function<void()>> m_tasks;
  bool m_stopping = false;
  std::thread m_thread;  // last: starts after the members above exist
};

}  // namespace yeru::framework
