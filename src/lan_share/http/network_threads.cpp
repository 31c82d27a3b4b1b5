#include "lan_share/http/network_threads.hpp"

#include "core/processors.hpp"

#include <boost/asio/executor_work_guard.hpp>

#include <algorithm>
#include <cstdio>
#include <exception>

namespace yeru::lan_share {

namespace net = boost::asio;

NetworkThreads::NetworkThreads(unsigned count) {
  for (unsigned i = 0; i < std::max(count, 1u); ++i) {
    // One thread runs each: Asio may skip its locking inside.
    m_contexts.push_back(std::make_unique<net::io_context>(1));
    net::io_context& io = *m_contexts.back();
    std::thread([&io] {
      auto work = net::make_work_guard(io);
      for (;;) {
        try {
          io.run();
          return;
        } catch (const std::exception& e) {
          // A handler that throws must not end the thread that serves other connections.
          std::fprintf(stderr, "[lan-share] network thread: %s\n", e.what());
        }
      }
    }).detach();
  }
}

net::io_context& NetworkThreads::next() {
  return *m_contexts[m_turn.fetch_add(1, std::memory_order_relaxed) % m_contexts.size()];
}

NetworkThreads& share_network() {
  // Never destroyed: its threads may still be running handlers while the process exits.
  static NetworkThreads* network = new NetworkThreads(std::min(usable_processors(), most_network_threads));
  return *network;
}

}  // namespace yeru::lan_share
