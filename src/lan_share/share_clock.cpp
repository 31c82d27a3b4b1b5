/*
 * Backs the share's clock interface with the system's wall and steady clocks.
 */
#include "lan_share/share_clock.hpp"

#include "core/clock.hpp"

namespace yeru::lan_share {

namespace {

class SystemShareClock final : public ShareClock {
 public:
  std::uint64_t now_ms() const override { return yeru::now_ms(); }
  SteadyTime steady_now() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace

std::shared_ptr<const ShareClock> system_share_clock() {
  // Built once on the first call, which C++ makes thread-safe; later calls share the same
  // stateless object.
  static const auto clock = std::make_shared<const SystemShareClock>();
  return clock;
}

}  // namespace yeru::lan_share
