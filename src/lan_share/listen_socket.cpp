/*
 * Opens non-blocking IPv4 listening sockets and keeps each descriptor in a move-only owner that
 * closes it. The share's port is found by trying a fixed range upwards until one socket listens.
 */
#include "lan_share/listen_socket.hpp"

#include "core/io_error.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

namespace yeru::lan_share {

ListenSocket::~ListenSocket() {
  if (m_fd >= 0) ::close(m_fd);
}

// The source is left with -1, which the destructor skips, so a descriptor is closed once.
ListenSocket::ListenSocket(ListenSocket&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_port(other.m_port) {}

ListenSocket& ListenSocket::operator=(ListenSocket&& other) noexcept {
  if (this != &other) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = std::exchange(other.m_fd, -1);
    m_port = other.m_port;
  }
  return *this;
}

// Hands the descriptor to the caller, who must close it; the destructor then does nothing.
int ListenSocket::release() { return std::exchange(m_fd, -1); }

Result<ListenSocket> listen_on(boost::asio::ip::address_v4 address, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Error{last_os_error_text()};
  // Takes ownership at once, so the error returns below close the descriptor. Their error text is
  // built before that close runs and could change errno.
  ListenSocket socket(fd, port);
  const int on = 1;
  // Must precede bind: it lets a restarted share take its port again while old connections are
  // still in TIME_WAIT.
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return Error{last_os_error_text()};
  sockaddr_in endpoint{};
  endpoint.sin_family = AF_INET;
  endpoint.sin_port = htons(port);
  endpoint.sin_addr.s_addr = htonl(address.to_uint());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&endpoint), sizeof endpoint) != 0) {
    return Error{last_os_error_text()};
  }
  if (::listen(fd, listen_backlog) != 0) return Error{last_os_error_text()};
  return socket;
}

Result<ListenSocket> listen_on_share_port(boost::asio::ip::address_v4 address) {
  // A failure of whatever kind moves on to the next port, and its cause is dropped; the caller
  // sees only the final text.
  for (unsigned offset = 0; offset < share_port_count; ++offset) {
    auto socket = listen_on(address, static_cast<std::uint16_t>(first_share_port + offset));
    if (socket) return socket;
  }
  return Error{"没有可用端口"};
}

}  // namespace yeru::lan_share
