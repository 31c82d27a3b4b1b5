/*
 * Derives wall time and steady time from one shared atomic offset, so both move by the same step.
 */
#pragma once
// A share clock that moves only when the test says so.

#include "lan_share/share_clock.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>

namespace yeru::lan_share::testing {

class FakeShareClock final : public ShareClock {
 public:
  static constexpr std::uint64_t start_ms = 1'750'000'000'000;

  std::uint64_t now_ms() const override { return start_ms + static_cast<std::uint64_t>(m_offset.load().count()); }
  SteadyTime steady_now() const override { return m_steady_start + m_offset.load(); }

  // The load and the store are two steps, so advances belong on one thread at a time; other
  // threads may read meanwhile.
  void advance(std::chrono::milliseconds step) { m_offset = m_offset.load() + step; }

 private:
  const SteadyTime m_steady_start = std::chrono::steady_clock::now();
  std::atomic<std::chrono::milliseconds> m_offset{std::chrono::milliseconds(0)};
};

}  // namespace yeru::lan_share::testing
