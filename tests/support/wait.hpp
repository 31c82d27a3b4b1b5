#pragma once
// Waiting in tests always has a deadline, so a missing callback fails instead of hanging.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace yeru::testing {

inline constexpr std::chrono::seconds default_deadline{10};

// Polls `condition` until it holds or the deadline passes; answers whether it held.
inline bool wait_until(const std::function<bool()>& condition,
                       std::chrono::milliseconds deadline = default_deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A value that one thread sets and another waits for.
template <class T>
class Mailbox {
 public:
  // Notifies under the lock: the waiter may destroy the mailbox as soon as it wakes.
  void put(T value) {
    std::lock_guard lock(m_mutex);
    m_value = std::move(value);
    m_changed.notify_all();
  }
  std::optional<T> wait(std::chrono::milliseconds deadline = default_deadline) {
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, deadline, [this] { return m_value.has_value(); });
    return m_value;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::optional<T> m_value;
};

}  // namespace yeru::testing
