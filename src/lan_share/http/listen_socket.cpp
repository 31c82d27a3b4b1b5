/*
 * Opens a non-blocking IPv4 listening socket, either on one given port or on the first port of the
 * share's range that can be bound and listened on.
 */
#include "lan_share/http/listen_socket.hpp"

#include "core/io_error.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <utility>

namespace yeru::lan_share {

Result<ListenSocket> listen_on(boost::asio::ip::address_v4 address, std::uint16_t port) {
  FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket) return Error{last_os_error_text()};
  const int on = 1;
  // Must come before bind: connections of an earlier run still in TIME_WAIT would otherwise make
  // it fail with EADDRINUSE.
  if (::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return Error{last_os_error_text()};
  sockaddr_in endpoint{};
  endpoint.sin_family = AF_INET;
  endpoint.sin_port = htons(port);
  endpoint.sin_addr.s_addr = htonl(address.to_uint());
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&endpoint), sizeof endpoint) != 0) {
    return Error{last_os_error_text()};
  }
  if (::listen(socket.get(), listen_backlog) != 0) return Error{last_os_error_text()};
  return ListenSocket(std::move(socket), port);
}

Result<ListenSocket> listen_on_share_port(boost::asio::ip::address_v4 address) {
  for (unsigned offset = 0; offset < share_port_count; ++offset) {
    // Any failure moves on to the next port, not just a port in use, and its error text is
    // dropped; the last port tried is first_share_port + share_port_count - 1.
    auto socket = listen_on(address, static_cast<std::uint16_t>(first_share_port + offset));
    if (socket) return socket;
  }
  return Error{"没有可用端口"};
}

}  // namespace yeru::lan_share
