#include "shell/shell_clock.hpp"

#include "core/clock.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace yeru::shell {

namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

// What the timer thread shares with the clock; the thread keeps it alive, since it may
// itself end up holding the last handle of the application, and so of the clock.
struct TimerQueue {
  framework::App::Weak app;
  std::mutex mutex;  // guards the members below
  std::condition_variable wake;
  std::multimap<SteadyTime, std::function<void()>> tasks;
  bool stopping = false;

  void run() {
    std::unique_lock lock(mutex);
    while (!stopping) {
      if (tasks.empty()) {
        wake.wait(lock);
        continue;
      }
      const auto next = tasks.begin();
      if (std::chrono::steady_clock::now() < next->first) {
        // Sleeps until the earliest task is due: no wake-ups in between.
        wake.wait_until(lock, next->first);
        continue;
      }
      auto task = std::move(next->second);
      tasks.erase(next);
      lock.unlock();
      if (auto live = app.lock()) (void)live->post_to_main(std::move(task));
      lock.lock();
    }
  }
};

class SystemClock final : public ShellClock {
 public:
  explicit SystemClock(framework::App::Weak app) : m_queue(std::make_shared<TimerQueue>()) {
    m_queue->app = std::move(app);
    m_thread = std::thread([queue = m_queue] { queue->run(); });
  }

  ~SystemClock() override {
    {
      std::lock_guard lock(m_queue->mutex);
      m_queue->stopping = true;
    }
    m_queue->wake.notify_all();
    if (m_thread.get_id() == std::this_thread::get_id()) {
      m_thread.detach();
    } else {
      m_thread.join();
    }
  }
  SystemClock(const SystemClock&) = delete;
  SystemClock& operator=(const SystemClock&) = delete;

  std::int64_t steady_ms() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  std::int64_t unix_ms() const override { return static_cast<std::int64_t>(now_ms()); }

  void after(std::int64_t delay_ms, std::function<void()> task) override {
    const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max<std::int64_t>(0, delay_ms));
    {
      std::lock_guard lock(m_queue->mutex);
      m_queue->tasks.emplace(due, std::move(task));
    }
    m_queue->wake.notify_all();
  }

 private:
  std::shared_ptr<TimerQueue> m_queue;
  std::thread m_thread;
};

}  // namespace

std::shared_ptr<ShellClock> make_system_clock(framework::App::Weak app) {
  return std::make_shared<SystemClock>(std::move(app));
}

}  // namespace yeru::shell
