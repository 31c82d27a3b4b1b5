#pragma once
// The shell's time: the steady clock for limits and intervals (the close hold, the freeze
// watchdog), the wall clock only for stamps, and timers whose tasks run on the main thread.
// A seam, so tests drive the watchdogs by hand instead of sleeping.

#include "framework/app.hpp"

#include <cstdint>
#include <functional>
#include <memory>

namespace yeru::shell {

class ShellClock {
 public:
  virtual ~ShellClock() = default;
  // Milliseconds of the steady clock; any thread.
  virtual std::int64_t steady_ms() const = 0;
  // UNIX milliseconds for stamps; any thread.
  virtual std::int64_t unix_ms() const = 0;
  // Runs `task` on the main thread `delay_ms` from now (dropped when the loop has ended).
  // Any thread.
  virtual void after(std::int64_t delay_ms, std::function<void()> task) = 0;
};

// The real clocks; timers are timers of the application's event loop (no thread of their own).
std::shared_ptr<ShellClock> make_system_clock(framework::App::Weak app);

}  // namespace yeru::shell
