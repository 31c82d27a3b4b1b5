#pragma once
// The two clocks of a share: wall-clock milliseconds for the device records, and a monotonic
// clock for token expiry, the pair rate limit and the age of pair requests. Tests put a fake
// clock in their place through LanShareState's environment.

#include <chrono>
#include <cstdint>
#include <memory>

namespace yeru::lan_share {

using SteadyTime = std::chrono::steady_clock::time_point;

class ShareClock {
 public:
  virtual ~ShareClock() = default;
  // UNIX milliseconds, 0 before 1970; any thread.
  virtual std::uint64_t now_ms() const = 0;
  // Monotonic now; any thread.
  virtual SteadyTime steady_now() const = 0;
};

// The system's clocks.
std::shared_ptr<const ShareClock> system_share_clock();

}  // namespace yeru::lan_share
