/*
 * Keeps the tasks in a multimap sorted by due time, so the loop in run need only look at the
 * first. post, run and the destructor share one State under its mutex, and each change is
 * announced through its condition variable.
 */
#include "shell/detail/serial_worker.hpp"

#include <cstdio>
#include <exception>

namespace yeru::shell::detail {

SerialWorker::~SerialWorker() {
  // Takes the tasks out under the lock, so their captures are destroyed only after it is released.
  std::multimap<Clock::time_point, std::function<void()>> dropped;
  {
    std::lock_guard lock(m_state->mutex);
    m_state->stopping = true;
    dropped.swap(m_state->tasks);
  }
  m_state->changed.notify_all();
  if (m_thread.joinable()) m_thread.detach();
}

void SerialWorker::post(std::function<void()> task, Clock::duration delay) {
  {
    std::lock_guard lock(m_state->mutex);
    if (m_state->stopping) return;
    m_state->tasks.emplace(Clock::now() + delay, std::move(task));
    if (!m_thread.joinable()) m_thread = std::thread([state = m_state] { run(state); });
  }
  m_state->changed.notify_all();
}

void SerialWorker::run(const std::shared_ptr<State>& state) {
  std::unique_lock lock(state->mutex);
  while (!state->stopping) {
    if (state->tasks.empty()) {
      state->changed.wait(lock);
      continue;
    }
    const auto due = state->tasks.begin()->first;
    if (Clock::now() < due) {
      // A new task may be due sooner, so after waking the loop looks at the first task again.
      state->changed.wait_until(lock, due);
      continue;
    }
    auto task = std::move(state->tasks.begin()->second);
    state->tasks.erase(state->tasks.begin());
    lock.unlock();
    try {
      task();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[yeru] queued task failed: %s\n", e.what());
    }
    task = nullptr;  // its captures are released outside the lock as well
    lock.lock();
  }
}

}  // namespace yeru::shell::detail
