#pragma once
// One connection of the share's server. Per request, in this order: read the header, refuse
// a transfer coding other than chunked (400, then close), run the guard, route (or 405), run
// the route's checks of the header (device, permission, origin: no body byte is read for a
// stranger), check the body limit (413), wait for room in the body budget, answer
// "100 Continue" when asked, read the body, run the handler. Every read has a timeout; the
// parser is fresh per request.

#include "lan_share/http/byte_budget.hpp"
#include "lan_share/http/router.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

namespace yeru::lan_share {

class ShareListener;

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  // The socket's executor must run handlers one at a time (one thread, or a strand).
  HttpSession(boost::asio::ip::tcp::socket socket, boost::asio::ip::address peer, std::shared_ptr<ShareListener> task);

  void start();
  // The server is stopping: finish the request in progress, then close; any thread.
  void stop();
  // Closes the connection now, whatever it is doing; any thread.
  void evict();

  // Whether a request on this connection carried a paired device's cookie; any thread.
  bool paired() const { return m_paired.load(std::memory_order_relaxed); }
  const boost::asio::ip::address& peer() const { return m_peer; }

 private:
  using error_code = boost::system::error_code;

  void wait_for_request();
  void on_first_bytes(const error_code& error, std::size_t count);
  void read_header();
  void on_header(const error_code& error);
  void route_request();
  void reserve_body(const Route& route);
  void before_body(const Route& route);
  void read_body(const Route& route);
  void on_body(const Route& route, const error_code& error);
  void run_route(const Route& route, bool close_after);
  ShareReply call_handler(RouteHandler handler);
  std::optional<ShareReply> try_quick(const Route& route);
  void send(ShareReply reply, bool close_after);
  template <class Body>
  void write_response(boost::beast::http::response<Body> response, bool keep_alive);

  // A file answer: the header, then the file. Ranges in the page cache go from the cache to
  // the socket on the connection's thread (sendfile); others are read in chunks on the
  // blocking pool and written from the connection.
  struct FileBody {
    explicit FileBody(const boost::asio::any_io_executor& executor) : deadline(executor) {}
    FileDescriptor file;
    std::uint64_t size = 0;
    std::uint64_t sent = 0;
    std::unique_ptr<std::array<char, 64 * 1024>> chunk;  // made when the pool first reads
    boost::asio::steady_timer deadline;                   // of a wait for room in the socket
    std::uint64_t waits = 0;                              // the wait the deadline belongs to
  };
  void send_file(ShareFileResponse reply, bool keep_alive);
  void continue_file(std::shared_ptr<FileBody> body, bool keep_alive);
  void wait_to_send_file(std::shared_ptr<FileBody> body, bool keep_alive);
  void read_file_chunk(std::shared_ptr<FileBody> body, bool keep_alive);
  void write_file_chunk(std::shared_ptr<FileBody> body, bool keep_alive, ssize_t got);
  void on_sent(bool keep_alive, const error_code& error);
  void linger_then_close();
  void drain_then_close(std::shared_ptr<std::array<char, 16 * 1024>> scratch);
  void close();

  bool request_has_unread_body() const;
  bool is_head_request() const;

  boost::beast::tcp_stream m_stream;
  boost::beast::flat_buffer m_buffer;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> m_parser;
  std::optional<RequestTarget> m_target;
  std::shared_ptr<ShareListener> m_task;
  boost::asio::ip::address m_peer;
  std::shared_ptr<void> m_response;  // the message being written, kept alive until it is sent
  ByteBudget::Lease m_body_lease;    // room for the body being read or used
  bool m_busy = false;               // a request is being read or answered
  bool m_stopping = false;
  std::atomic<bool> m_paired{false};
};

}  // namespace yeru::lan_share
