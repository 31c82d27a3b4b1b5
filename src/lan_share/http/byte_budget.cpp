/*
 * Keeps a running total of bytes lent out and a first-come queue of requests that did not fit.
 * Each grant raises m_held under the lock and hands out a Lease, whose release leads to give_back,
 * which lowers the total and admits waiters from the front. Leases point back at the budget, so it
 * must outlive them.
 */
#include "lan_share/http/byte_budget.hpp"

#include <condition_variable>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace yeru::lan_share {

ByteBudget::Lease& ByteBudget::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    // Its own room goes back first; on self-assignment this would lose the lease, hence the check
    // above.
    release();
    m_budget = std::exchange(other.m_budget, nullptr);
    m_bytes = other.m_bytes;
  }
  return *this;
}

void ByteBudget::Lease::release() {
  if (auto* budget = std::exchange(m_budget, nullptr)) budget->give_back(m_bytes);
}

void ByteBudget::Lease::shrink_to(std::uint64_t bytes) {
  if (m_budget == nullptr || bytes >= m_bytes) return;
  const std::uint64_t freed = m_bytes - bytes;
  m_bytes = bytes;
  m_budget->give_back(freed);
}

bool ByteBudget::acquire(std::uint64_t bytes, Granted granted) {
  if (bytes > m_capacity) return false;
  {
    std::lock_guard lock(m_mutex);
    // Those already waiting go first, so a stream of small requests never starves a large one.
    if (!m_waiting.empty() || !fits(bytes)) {
      m_waiting.push_back(Waiter{bytes, std::move(granted)});
      return true;
    }
    // Counted before the lock is dropped, so no other thread can take this room while the callback
    // runs.
    m_held += bytes;
  }
  granted(Lease(this, bytes));
  return true;
}

std::optional<ByteBudget::Lease> ByteBudget::acquire_blocking(std::uint64_t bytes) {
  struct Slot {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<Lease> lease;
  };
  // Shared with the callback, because this thread may return while the granting thread is still
  // letting go of the slot's mutex.
  auto slot = std::make_shared<Slot>();
  const bool possible = acquire(bytes, [slot](Lease lease) {
    std::lock_guard lock(slot->mutex);
    slot->lease.emplace(std::move(lease));
    slot->ready.notify_all();
  });
  if (!possible) return std::nullopt;
  std::unique_lock lock(slot->mutex);
  slot->ready.wait(lock, [&] { return slot->lease.has_value(); });
  return std::move(slot->lease);
}

std::optional<ByteBudget::Lease> ByteBudget::try_acquire(std::uint64_t bytes) {
  std::lock_guard lock(m_mutex);
  if (bytes > m_capacity || !m_waiting.empty() || !fits(bytes)) return std::nullopt;
  m_held += bytes;
  return Lease(this, bytes);
}

std::uint64_t ByteBudget::held() const {
  std::lock_guard lock(m_mutex);
  return m_held;
}

void ByteBudget::give_back(std::uint64_t bytes) {
  std::vector<Waiter> admitted;
  {
    std::lock_guard lock(m_mutex);
    m_held -= bytes;
    // Stops at the first waiter that does not fit. With a capacity of 100, 60 held after the
    // return and waiters of 50 and 5, neither is admitted: the 5 stays behind the 50.
    while (!m_waiting.empty() && fits(m_waiting.front().bytes)) {
      m_held += m_waiting.front().bytes;
      admitted.push_back(std::move(m_waiting.front()));
      m_waiting.pop_front();
    }
  }
  // Outside the lock: a callback may take or give back room itself.
  for (auto& waiter : admitted) waiter.granted(Lease(this, waiter.bytes));
}

}  // namespace yeru::lan_share
