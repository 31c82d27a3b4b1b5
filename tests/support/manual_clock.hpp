#pragma once
// A shell clock driven by hand: time moves only when the test advances it, and the timers
// that fall due run then, on the thread the test chooses (the main thread, normally).

#include "shell/shell_clock.hpp"

#include <functional>
#include <map>
#include <mutex>

namespace yeru::testing {

class ManualClock final : public shell::ShellClock {
 public:
  using Runner = std::function<void(const std::function<void()>&)>;
  explicit ManualClock(Runner run_task = [](const std::function<void()>& task) { task(); })
      : m_run_task(std::move(run_task)) {}

  std::int64_t steady_ms() const override {
    std::lock_guard lock(m_mutex);
    return m_now;
  }
  std::int64_t unix_ms() const override { return 1'700'000'000'000 + steady_ms(); }
  void after(std::int64_t delay_ms, std::function<void()> task) override {
    std::lock_guard lock(m_mutex);
    m_tasks.emplace(m_now + std::max<std::int64_t>(0, delay_ms), std::move(task));
  }

  // Moves time forward by `ms`, running each timer when its time comes, in time order.
  void advance(std::int64_t ms) {
    std::int64_t target = 0;
    {
      std::lock_guard lock(m_mutex);
      target = m_now + ms;
    }
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(m_mutex);
        const auto next = m_tasks.begin();
        if (next == m_tasks.end() || next->first > target) {
          m_now = target;
          return;
        }
        m_now = next->first;
        task = std::move(next->second);
        m_tasks.erase(next);
      }
      m_run_task(task);
    }
  }

  std::size_t pending() const {
    std::lock_guard lock(m_mutex);
    return m_tasks.size();
  }

 private:
  Runner m_run_task;
  mutable std::mutex m_mutex;  // guards the members below
  std::int64_t m_now = 1000;
  std::multimap<std::int64_t, std::function<void()>> m_tasks;
};

}  // namespace yeru::testing
