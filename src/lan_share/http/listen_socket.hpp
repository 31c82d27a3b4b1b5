#pragma once
// The share's listening socket: close-on-exec (tool processes never inherit it), with
// SO_REUSEADDR so a restarted share gets its port back while old connections linger, and
// never SO_REUSEPORT (no second program may listen on the same port).

#include "core/file_descriptor.hpp"
#include "core/result.hpp"

#include <boost/asio/ip/address_v4.hpp>

#include <cstdint>
#include <utility>

namespace yeru::lan_share {

inline constexpr std::uint16_t first_share_port = 7777;
inline constexpr unsigned share_port_count = 10;  // 7777 to 7786
inline constexpr int listen_backlog = 128;

// Owns a listening descriptor until it is released to the server.
class ListenSocket {
 public:
  ListenSocket(FileDescriptor fd, std::uint16_t port) : m_fd(std::move(fd)), m_port(port) {}

  std::uint16_t port() const { return m_port; }
  int release() { return m_fd.release(); }

 private:
  FileDescriptor m_fd;
  std::uint16_t m_port;
};

// Listens on one address and port.
Result<ListenSocket> listen_on(boost::asio::ip::address_v4 address, std::uint16_t port);

// Listens on the first port of the share's range that can be bound and listened on;
// "没有可用端口" when none can.
Result<ListenSocket> listen_on_share_port(boost::asio::ip::address_v4 address);

}  // namespace yeru::lan_share
