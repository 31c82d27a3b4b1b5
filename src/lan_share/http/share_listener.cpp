#include "lan_share/http/share_server.hpp"

#include "core/io_error.hpp"
#include "lan_share/http/http_session.hpp"
#include "lan_share/http/network_threads.hpp"
#include "lan_share/http/share_listener.hpp"
#include "lan_share/share_state.hpp"

#include <boost/asio/post.hpp>

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace yeru::lan_share {

namespace net = boost::asio;
using tcp = net::ip::tcp;

void stop_share_server(const std::weak_ptr<ShareListener>& listener) {
  if (auto running = listener.lock()) running->stop();
}

std::weak_ptr<ShareListener> start_share_server(ListenSocket listener, std::shared_ptr<ShareState> share,
                                                ServerLimits limits) {
  auto task = std::make_shared<ShareListener>(share_network(), std::move(share), limits);
  task->start(std::move(listener));
  return task;
}

ShareListener::ShareListener(NetworkThreads& network, std::shared_ptr<ShareState> share, ServerLimits limits)
    : m_network(network),
      m_strand(net::make_strand(network.first())),
      m_acceptor(m_strand),
      m_pause(m_strand),
      m_share(std::move(share)),
      m_router(make_share_router()),
      m_limits(limits) {}

ShareListener::~ShareListener() {
  try {
    (void)m_share->app.emit("yeru:lan-share-stopped", nullptr);
  } catch (...) {
    // A listener that fails must not take the process down from a destructor.
  }
}

void ShareListener::start(ListenSocket listener) {
  boost::system::error_code error;
  m_acceptor.assign(tcp::v4(), listener.release(), error);
  if (error) {
    std::fprintf(stderr, "[lan-share] server stopped: %s\n", error.message().c_str());
    return;
  }
  net::post(m_strand, [self = shared_from_this()] { self->wait_for_connection(); });
}

void ShareListener::stop() {
  net::post(m_strand, [self = shared_from_this()] {
    if (self->m_stopping) return;
    self->m_stopping = true;
    boost::system::error_code ignored;
    self->m_acceptor.close(ignored);  // new connections are refused from here on
    self->m_pause.cancel();
    for (const auto& weak : self->m_sessions) {
      if (auto session = weak.lock()) session->stop();
    }
  });
}

void ShareListener::wait_for_connection() {
  if (m_stopping) return;
  m_acceptor.async_wait(tcp::acceptor::wait_read,
                        [self = shared_from_this()](const boost::system::error_code& error) { self->on_readable(error); });
}

void ShareListener::on_readable(const boost::system::error_code& error) {
  if (error || m_stopping) return;
  for (;;) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    // accept4 makes the connection close-on-exec atomically; Asio's accept does not.
    const int fd = ::accept4(m_acceptor.native_handle(), reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
    if (fd >= 0) {
      admit(FileDescriptor(fd), net::ip::address_v4(ntohl(address.sin_addr.s_addr)));
      continue;
    }
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
    // Out of descriptors or memory: the server stays up and tries again shortly.
    std::fprintf(stderr, "[lan-share] accept failed: %s\n", last_os_error_text().c_str());
    pause_accepting();
    return;
  }
  wait_for_connection();
}

void ShareListener::pause_accepting() {
  m_pause.expires_after(std::chrono::milliseconds(500));
  m_pause.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
    if (!error) self->wait_for_connection();
  });
}

bool ShareListener::make_room(const net::ip::address& peer) {
  std::erase_if(m_sessions, [](const std::weak_ptr<HttpSession>& session) { return session.expired(); });
  std::size_t from_peer = 0;
  for (const auto& weak : m_sessions) {
    if (auto session = weak.lock(); session && session->peer() == peer) ++from_peer;
  }
  if (from_peer >= m_limits.connections_per_peer) return false;
  if (m_sessions.size() < m_limits.max_connections) return true;
  // Full: the oldest connection that never showed a paired device's cookie gives way, so
  // strangers holding connections open can never lock a paired browser out.
  for (auto weak = m_sessions.begin(); weak != m_sessions.end(); ++weak) {
    auto session = weak->lock();
    if (!session || session->paired()) continue;
    session->evict();
    m_sessions.erase(weak);
    return true;
  }
  return false;
}

void ShareListener::admit(FileDescriptor connection, const net::ip::address& peer) {
  // A connection turned away here is closed as `connection` goes.
  if (!make_room(peer)) return;
  // One thread runs each of these io_contexts: the connection needs no strand of its own.
  tcp::socket socket(m_network.next());
  boost::system::error_code error;
  socket.assign(tcp::v4(), connection.get(), error);
  if (error) return;
  connection.release();  // the socket owns it now
  auto session = std::make_shared<HttpSession>(std::move(socket), peer, shared_from_this());
  m_sessions.push_back(session);
  session->start();
}

}  // namespace yeru::lan_share
