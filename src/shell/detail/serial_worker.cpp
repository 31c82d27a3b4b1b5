#include "shell/detail/serial_worker.hpp"

#include <cstdio>
#include <exception>

namespace yeru::shell::detail {

SerialWorker::~SerialWorker() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_changed.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

void SerialWorker::post(std::function<void()> task, Clock::duration delay) {
  {
    std::lock_guard lock(m_mutex);
    if (m_stopping) return;
    m_tasks.emplace(Clock::now() + delay, std::move(task));
    if (!m_thread.joinable()) m_thread = std::thread([this] { run(); });
  }
  m_changed.notify_all();
}

void SerialWorker::run() {
  std::unique_lock lock(m_mutex);
  while (!m_stopping) {
    if (m_tasks.empty()) {
      m_changed.wait(lock);
      continue;
    }
    const auto due = m_tasks.begin()->first;
    if (Clock::now() < due) {
      m_changed.wait_until(lock, due);
      continue;
    }
    auto task = std::move(m_tasks.begin()->second);
    m_tasks.erase(m_tasks.begin());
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
