/*
 * Turns timespec values, passed in or just read from the realtime clock, into unsigned millisecond
 * or second counts.
 */
#include "core/clock.hpp"

namespace yeru {

std::uint64_t unix_ms(const timespec& time) {
  // Cast to unsigned, a negative tv_sec would become a huge count.
  if (time.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(time.tv_sec) * 1000 + static_cast<std::uint64_t>(time.tv_nsec) / 1'000'000;
}

std::uint64_t unix_secs(const timespec& time) {
  if (time.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(time.tv_sec);
}

namespace {
timespec realtime_now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now;
}
}  // namespace

std::uint64_t now_ms() { return unix_ms(realtime_now()); }

std::uint64_t now_unix_secs() { return unix_secs(realtime_now()); }

}  // namespace yeru
