#pragma once
// A bound on the bytes the share holds at once for one purpose (request bodies, texts being
// read). Work that does not fit waits its turn, in arrival order; work larger than the whole
// bound is refused (each user answers with its own error), since it could never be held
// within it. Memory then stays within the bound however many clients ask at once.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace yeru::lan_share {

class ByteBudget {
 public:
  // The room one request or read has taken, given back when the lease goes.
  class Lease {
   public:
    Lease() = default;
    ~Lease() { release(); }
    Lease(Lease&& other) noexcept : m_budget(other.m_budget), m_bytes(other.m_bytes) { other.m_budget = nullptr; }
    Lease& operator=(Lease&& other) noexcept;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    std::uint64_t bytes() const { return m_budget == nullptr ? 0 : m_bytes; }
    void release();
    // Gives back what is held beyond `bytes` (an answer built smaller than its room).
    void shrink_to(std::uint64_t bytes);

   private:
    friend class ByteBudget;
    Lease(ByteBudget* budget, std::uint64_t bytes) : m_budget(budget), m_bytes(bytes) {}
    ByteBudget* m_budget = nullptr;
    std::uint64_t m_bytes = 0;
  };

  using Granted = std::function<void(Lease)>;

  explicit ByteBudget(std::uint64_t capacity) : m_capacity(capacity) {}
  ByteBudget(const ByteBudget&) = delete;
  ByteBudget& operator=(const ByteBudget&) = delete;

  // Calls `granted` with the lease once the bytes fit: inline when they fit now, otherwise on
  // the thread whose lease makes room (post to your own executor from it). Never blocks.
  // False, and `granted` is never called, when the bytes are more than the whole bound.
  bool acquire(std::uint64_t bytes, Granted granted);

  // The same, waiting on this thread: the blocking pool only. None when the bytes are more
  // than the whole bound.
  std::optional<Lease> acquire_blocking(std::uint64_t bytes);

  // The lease when the bytes fit now and no one waits before them; none otherwise (nothing is
  // queued). Never blocks.
  std::optional<Lease> try_acquire(std::uint64_t bytes);

  std::uint64_t capacity() const { return m_capacity; }
  // The bytes, or the whole bound when they are more: the room of work whose size is only
  // estimated yet, which then runs alone until its real size is known.
  std::uint64_t at_most_capacity(std::uint64_t bytes) const { return bytes < m_capacity ? bytes : m_capacity; }
  std::uint64_t held() const;

 private:
  struct Waiter {
    std::uint64_t bytes;
    Granted granted;
  };
  bool fits(std::uint64_t bytes) const { return m_held + bytes <= m_capacity; }  // the caller holds m_mutex
  void give_back(std::uint64_t bytes);

  const std::uint64_t m_capacity;
  mutable std::mutex m_mutex;
  std::uint64_t m_held = 0;
  std::deque<Waiter> m_waiting;
};

// One budget per key (a peer's address, a device), made when first asked for and let go once
// nothing holds it. Each key's work is bounded on its own, so one peer or device never takes
// the room of the others.
template <class Key>
class BudgetsByKey {
 public:
  explicit BudgetsByKey(std::uint64_t capacity) : m_capacity(capacity) {}

  // The key's budget; keep the pointer for as long as a lease of it lives. Any thread.
  std::shared_ptr<ByteBudget> of(const Key& key) {
    std::lock_guard lock(m_mutex);
    // Budgets nobody holds any more go first, so the map stays as small as the keys at work.
    std::erase_if(m_budgets, [&](const auto& entry) { return entry.second.use_count() == 1 && entry.first != key; });
    auto& budget = m_budgets[key];
    if (!budget) budget = std::make_shared<ByteBudget>(m_capacity);
    return budget;
  }

  std::uint64_t capacity() const { return m_capacity; }

 private:
  const std::uint64_t m_capacity;
  std::mutex m_mutex;
  std::map<Key, std::shared_ptr<ByteBudget>> m_budgets;
};

}  // namespace yeru::lan_share
