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

void HeadlessMainThread::stop() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(m_mutex);
    if (m_stopping) return;
    m_stopping = true;
  }
  m_wake.notify_one();
  if (m_thread.joinable() && !is_current()) m_thread.join();
  std::lock_guard lock(m_mutex);
  dropped.swap(m_tasks);  // destroyed outside the loop, after it ended
}

void HeadlessMainThread::loop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(m_mutex);
      m_wake.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
      if (m_stopping) return;
      task = std::move(m_tasks.front());
      m_tasks.pop_front();
    }
    run_reporting_failure(task, "main-thread task");
  }
}

}  // namespace yeru::framework
