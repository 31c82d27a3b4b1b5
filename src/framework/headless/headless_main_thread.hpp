#pragma once
// The in-memory desktop's main thread: runs posted tasks one at a time, in posting order, and
// timed tasks when they fall due.

#include "framework/main_thread.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace yeru::framework {

class HeadlessMainThread final : public MainThread {
 public:
  HeadlessMainThread();
  ~HeadlessMainThread() override;

  bool is_current() const override;
  bool post(std::function<void()> task) override;
  bool post_after(std::chrono::milliseconds delay, std::function<void()> task) override;
  // Ends the loop after the running task; queued tasks are dropped.
  void stop();

 private:
  void loop();
  // Waits for the next task to run; false once stopping. Called with the lock held.
  bool next_task(std::unique_lock<std::mutex>& lock, std::function<void()>& task);

  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<std::function<void()>> m_tasks;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> m_timed;
  bool m_stopping = false;
  std::thread m_thread;  // last: starts after the members above exist
};

}  // namespace yeru::framework
