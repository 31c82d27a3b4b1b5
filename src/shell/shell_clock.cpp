#include "shell/shell_clock.hpp"

#include "core/clock.hpp"

#include <algorithm>
#include <chrono>

namespace yeru::shell {

namespace {

// Timers are sources of the main thread's own event loop: the loop sleeps until the next one
// is due, and no thread of the clock's own wakes to hand a task over.
class SystemClock final : public ShellClock {
 public:
  explicit SystemClock(framework::App::Weak app) : m_app(std::move(app)) {}

  std::int64_t steady_ms() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  std::int64_t unix_ms() const override { return static_cast<std::int64_t>(now_ms()); }

  void after(std::int64_t delay_ms, std::function<void()> task) override {
    if (auto live = m_app.lock()) {
      (void)live->post_to_main_after(std::chrono::milliseconds(std::max<std::int64_t>(0, delay_ms)), std::move(task));
    }
  }

 private:
  framework::App::Weak m_app;
};

}  // namespace

std::shared_ptr<ShellClock> make_system_clock(framework::App::Weak app) {
  return std::make_shared<SystemClock>(std::move(app));
}

}  // namespace yeru::shell
