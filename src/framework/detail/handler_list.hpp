#pragma once
// Handlers registered from any thread and run on the main thread, in the order added. They
// run from a copy taken under the lock, so a handler may add another (which runs from the
// next dispatch on) and no lock is held while they run.

#include <mutex>
#include <utility>
#include <vector>

namespace yeru::framework {

template <class Handler>
class HandlerList {
 public:
  void add(Handler handler) {
    std::lock_guard lock(m_mutex);
    m_handlers.push_back(std::move(handler));
  }

  template <class... Args>
  void run(Args&... args) const {
    std::vector<Handler> handlers;
    {
      std::lock_guard lock(m_mutex);
      handlers = m_handlers;
    }
    for (auto& handler : handlers) handler(args...);
  }

  void clear() {
    std::lock_guard lock(m_mutex);
    m_handlers.clear();
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<Handler> m_handlers;
};

}  // namespace yeru::framework
