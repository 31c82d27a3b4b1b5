#pragma once
// The listener of a running share: accepts connections and tracks them until it stops
// (share_server.hpp tells the story).

#include "core/file_descriptor.hpp"
#include "lan_share/http/router.hpp"
#include "lan_share/http/share_server.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <memory>
#include <vector>

namespace yeru::lan_share {

class HttpSession;
class NetworkThreads;

class ShareListener : public std::enable_shared_from_this<ShareListener> {
 public:
  ShareListener(NetworkThreads& network, std::shared_ptr<ShareState> share, ServerLimits limits);
  // Emits "yeru:lan-share-stopped": the last reference goes with the last connection.
  ~ShareListener();
  ShareListener(const ShareListener&) = delete;
  ShareListener& operator=(const ShareListener&) = delete;

  // Takes the listener and starts accepting; once, right after construction.
  void start(ListenSocket listener);
  // Any thread.
  void stop();

  ShareState& share() const { return *m_share; }
  const Router& router() const { return m_router; }
  const ServerLimits& limits() const { return m_limits; }

 private:
  void wait_for_connection();
  void on_readable(const boost::system::error_code& error);
  void admit(FileDescriptor connection, const boost::asio::ip::address& peer);
  // Whether a new connection from `peer` may be served, closing an unpaired one if need be.
  bool make_room(const boost::asio::ip::address& peer);
  void pause_accepting();

  NetworkThreads& m_network;
  boost::asio::strand<boost::asio::io_context::executor_type> m_strand;
  boost::asio::ip::tcp::acceptor m_acceptor;
  boost::asio::steady_timer m_pause;
  std::shared_ptr<ShareState> m_share;
  Router m_router;
  ServerLimits m_limits;
  // Touched only on m_strand; oldest first.
  std::vector<std::weak_ptr<HttpSession>> m_sessions;
  bool m_stopping = false;
};

}  // namespace yeru::lan_share
