#pragma once
// One connection of the share's server. Per request, in this order: read the header, refuse
// a transfer coding other than chunked (400, then close), run the guard, route (or 405), run
// the route's checks of the header (device, permission, origin: no body byte is read for a
// stranger), check the route's body limit (413), wait for room in the body budget (a
// stranger's also among its peer address's), answer "100 Continue" when asked, read the
// body, wait for room for the answer where the route says how much, run the handler. Every
// read and write has a timeout; the parser is fresh per request.

#include "lan_share/http/byte_budget.hpp"
#include "lan_share/http/router.hpp"
#include "lan_share/workspace_access/file_gate.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <sys/stat.h>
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
  void run_on_pool(const Route& route, bool close_after);
  void take_room_then_run(const Route& route, bool close_after, RoomNeeded needed);
  void refuse_body();
  void release_answer_room();
  ShareReply call_handler(RouteHandler handler);
  std::optional<ShareReply> try_quick(const Route& route);
  void send(ShareReply reply, bool close_after);
  template <class Body>
  void write_response(boost::beast::http::response<Body> response, bool keep_alive);

  // A file answer: the header, then the file in chunks, each copied out of the file before it
  // is sent (read on the connection's thread when it is in the page cache, on the blocking
  // pool otherwise). A chunk goes out only if the file is still the version the answer began
  // with (no write through the share's gate since, the same size and times); otherwise the
  // connection is closed before the last byte, so the browser sees a failed transfer and
  // never a complete one with bytes of two versions.
  struct FileBody {
    FileDescriptor file;
    struct stat status {};  // when the answer began
    std::uint64_t sent = 0;
    std::optional<FileGate::WriteWatch> writes;
    std::unique_ptr<char[]> chunk;  // made when the first chunk is read
    std::uint64_t size() const { return static_cast<std::uint64_t>(status.st_size); }
  };
  void send_file(ShareFileResponse reply, bool keep_alive);
  void continue_file(std::shared_ptr<FileBody> body, bool keep_alive);
  void read_file_chunk(std::shared_ptr<FileBody> body, bool keep_alive);
  void write_file_chunk(std::shared_ptr<FileBody> body, bool keep_alive, ssize_t got);
  void on_sent(bool keep_alive, const error_code& error);
  void linger_then_close();
  void drain_then_close(std::shared_ptr<std::array<char, 16 * 1024>> scratch);
  void close();

  bool request_has_unread_body() const;
  // Whether the peer has closed its side (or the connection failed); never waits.
  bool peer_has_left();
  bool is_head_request() const;

  boost::beast::tcp_stream m_stream;
  boost::beast::flat_buffer m_buffer;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> m_parser;
  std::optional<RequestTarget> m_target;
  std::shared_ptr<ShareListener> m_task;
  boost::asio::ip::address m_peer;
  std::shared_ptr<void> m_response;  // the message being written, kept alive until it is sent
  std::shared_ptr<ByteBudget> m_peer_budget;  // a stranger's peer budget, kept while its lease lives
  ByteBudget::Lease m_peer_lease;             // room for a stranger's body among its peer's
  ByteBudget::Lease m_body_lease;             // room for the body being read or used
  AnswerRoom m_answer_room;                   // room of the answer being built or sent
  bool m_busy = false;               // a request is being read or answered
  bool m_stopping = false;
  std::atomic<bool> m_paired{false};
};

}  // namespace yeru::lan_share
