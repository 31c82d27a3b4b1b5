/*
 * Checks the conversion of a timespec to whole milliseconds and seconds on fixed times, then
 * compares the live clock readings with std::chrono.
 */
#include "core/clock.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace yeru {
namespace {

struct ClockCase {
  const char* what;
  timespec time;
  std::uint64_t ms;
  std::uint64_t secs;
};

TEST(Clock, TruncatesAndGivesZeroBefore1970) {
  // A time just before the epoch has -1 seconds and positive nanoseconds, so the sign of the
  // seconds decides on zero. Fractions are cut, not rounded: 1.9999 s gives 1000 + 999 = 1999 ms
  // and 1 s.
  const ClockCase cases[] = {
      {"one second before the epoch", {-1, 0}, 0, 0},
      {"just before the epoch", {-1, 999'999'999}, 0, 0},
      {"exactly the epoch", {0, 0}, 0, 0},
      {"1 ms after the epoch", {0, 1'000'000}, 1, 0},
      {"0.9999 ms after the epoch", {0, 999'900}, 0, 0},
      {"1.9999 s after the epoch", {1, 999'900'000}, 1999, 1},
      {"a day in 2026", {1'797'000'000, 123'456'789}, 1'797'000'000'123, 1'797'000'000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unix_ms(c.time), c.ms) << c.what;
    EXPECT_EQ(unix_secs(c.time), c.secs) << c.what;
  }
}

TEST(Clock, NowFollowsTheSystemClock) {
  using namespace std::chrono;
  // The readings must be taken between these two samples. Both ends may be equal, as the calls can
  // fall within one millisecond.
  const auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  const auto ms = now_ms();
  const auto secs = now_unix_secs();
  const auto after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  EXPECT_GE(ms, static_cast<std::uint64_t>(before));
  EXPECT_LE(ms, static_cast<std::uint64_t>(after));
  EXPECT_GE(secs, static_cast<std::uint64_t>(before / 1000));
  EXPECT_LE(secs, static_cast<std::uint64_t>(after / 1000));
}

}  // namespace
}  // namespace yeru
