/*
 * One thread drains a queue of immediate tasks and a map of timed ones sorted by due time. Posting
 * adds a task under the mutex and wakes the loop, which takes one task under the mutex and runs it
 * with the mutex released, so that tasks may post more. Once stopping, posts are refused.
 */
#include "framework/headless/headless_main_thread.hpp"

#include "framework/detail/run_reporting_failure.hpp"

namespace yeru::framework {

HeadlessMainThread::HeadlessMainThread() : m_thread([this] { loop(); }) {}

HeadlessMainThread::~HeadlessMainThread() { stop(); }

bool HeadlessMainThread::is_current() const { return std::this_thread::get_id() == m_thread.get_id(); }

bool HeadlessMainThread::post(std::function<void()> task) {
  {
    std::lock_guard lock(m_mutex);
    if (m_stopping) return false;
    m_tasks.push_back(std::move(task));
  }
  m_wake.notify_one();
  return true;
}

bool HeadlessMainThread::post_after(std::chrono::milliseconds delay, std::function<void()> task) {
  {
    std::lock_guard lock(m_mutex);
    if (m_stopping) return false;
    m_timed.emplace(std::chrono::steady_clock::now() + delay, std::move(task));
  }
  m_wake.notify_one();
  return true;
}

void HeadlessMainThread::stop() {
  // Declared before the final lock, so the dropped tasks are destroyed after its release and their
  // destructors may call back into this object.
  std::deque<std::function<void()>> dropped;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> dropped_timed;
  {
    std::lock_guard lock(m_mutex);
    if (m_stopping) return;
    m_stopping = true;
  }
  m_wake.notify_one();
  // A task may call stop, and a thread cannot join itself.
  if (m_thread.joinable() && !is_current()) m_thread.join();
  std::lock_guard lock(m_mutex);
  dropped.swap(m_tasks);  // destroyed outside the loop, after it ended
  dropped_timed.swap(m_timed);
}

bool HeadlessMainThread::next_task(std::unique_lock<std::mutex>& lock, std::function<void()>& task) {
  for (;;) {
    if (m_stopping) return false;
    // Immediate tasks go first; a timed task that is due waits until this queue is empty.
    if (!m_tasks.empty()) {
      task = std::move(m_tasks.front());
      m_tasks.pop_front();
      return true;
    }
    if (m_timed.empty()) {
      m_wake.wait(lock);
      continue;
    }
    const auto due = m_timed.begin();
    if (std::chrono::steady_clock::now() < due->first) {
      // A post ends this sleep early, and everything is then checked again.
      m_wake.wait_until(lock, due->first);
      continue;
    }
    task = std::move(due->second);
    m_timed.erase(due);
    return true;
  }
}

void HeadlessMainThread::loop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(m_mutex);
      if (!next_task(lock, task)) return;
    }
    run_reporting_failure(task, "main-thread task");
  }
}

}  // namespace yeru::framework
