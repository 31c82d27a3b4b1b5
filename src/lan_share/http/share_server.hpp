#pragma once
// The listener of a share: an HTTP/1.1 server on the share's network threads
// (network_threads.hpp). Each connection stays on one of them, with a fresh parser, limits and
// a timeout before every read.
// Stopping refuses new connections, lets requests in progress finish, closes idle
// connections, and once the last connection is gone emits "yeru:lan-share-stopped".

#include "lan_share/http/listen_socket.hpp"

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace yeru::lan_share {

struct ShareState;
class ShareListener;

// Guards against slow or greedy clients.
struct ServerLimits {
  std::size_t header_limit = 16 * 1024;
  // From the end of one exchange (or the connection) to the first byte of the next request.
  std::chrono::milliseconds idle_timeout{60'000};
  // From the first byte of a request to the end of its header.
  std::chrono::milliseconds header_timeout{30'000};
  // For the whole body of a request of a device that passed the route's checks.
  std::chrono::milliseconds body_timeout{120'000};
  // For the whole body of a request read before any device is known (a pairing request is a
  // few hundred bytes): a stranger that announces a body and sends none is let go soon.
  std::chrono::milliseconds stranger_body_timeout{5'000};
  // For writing one answer: a reader that stops reading is let go after it.
  std::chrono::milliseconds write_timeout{120'000};
  // Connections served at once. When all are taken, a new connection takes the place of the
  // oldest one that has not shown a paired device's cookie; with none such it is closed.
  std::size_t max_connections = 128;
  // Connections from one address at once; more are closed as soon as they are accepted.
  std::size_t connections_per_peer = 96;
  // Bytes held at once (byte_budget.hpp): bodies of requests whose device passed the
  // route's checks; bodies read before any device is known, in all and from one peer
  // address; and texts being read or answered and not yet sent, in all and for one device.
  std::uint64_t body_bytes_held = 128 * 1024 * 1024;
  std::uint64_t stranger_body_bytes_held = 64 * 1024 * 1024;
  std::uint64_t stranger_body_bytes_per_peer = 1024 * 1024;
  std::uint64_t text_bytes_held = 256 * 1024 * 1024;
  std::uint64_t text_bytes_per_device = 64 * 1024 * 1024;
};

// Starts serving the share on the listener; any thread. The listener is not owned by the
// caller: it lives until its last connection is closed after the stop signal, which goes
// through the answered handle (stop_share_server).
std::weak_ptr<ShareListener> start_share_server(ListenSocket listener, std::shared_ptr<ShareState> share,
                                                ServerLimits limits);

// Sends the stop signal; any thread. A listener that has already ended ignores it.
void stop_share_server(const std::weak_ptr<ShareListener>& listener);

}  // namespace yeru::lan_share
