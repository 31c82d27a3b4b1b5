#pragma once
// The share's network threads: io_contexts of its own, one thread each, apart from the
// program's command runtime. A connection stays on one of them for its whole life, so a
// request is parsed, answered and written on one thread without cross-thread wake-ups; file
// work that may block still goes to the runtime's blocking pool.
//
// One set serves every share of the process. It is made on first use and lives as long as
// the process (idle threads cost nothing, and no share ever waits for them to end).

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

namespace yeru::lan_share {

// One thread per CPU this process may run on, at most this many.
inline constexpr unsigned most_network_threads = 4;

class NetworkThreads {
 public:
  explicit NetworkThreads(unsigned count);
  NetworkThreads(const NetworkThreads&) = delete;
  NetworkThreads& operator=(const NetworkThreads&) = delete;

  // The next io_context in turn, for a new connection; any thread.
  boost::asio::io_context& next();
  // The first one, where listeners accept.
  boost::asio::io_context& first() { return *m_contexts.front(); }
  std::size_t size() const { return m_contexts.size(); }

 private:
  std::vector<std::unique_ptr<boost::asio::io_context>> m_contexts;
  std::atomic<std::size_t> m_turn{0};
};

// The process's network threads for LAN shares.
NetworkThreads& share_network();

}  // namespace yeru::lan_share
