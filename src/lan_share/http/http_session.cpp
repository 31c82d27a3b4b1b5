#include "lan_share/http/http_session.hpp"

#include "lan_share/devices/device_auth.hpp"
#include "lan_share/http/request_guard.hpp"
#include "lan_share/http/share_listener.hpp"
#include "lan_share/share_state.hpp"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <malloc.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <iterator>
#include <variant>

namespace yeru::lan_share {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

constexpr std::size_t first_read_size = 4096;
// How long a connection closed with an unread body keeps draining it, so that the client
// reads our answer instead of a reset.
constexpr std::chrono::seconds linger_time{2};
// An answer from which the allocator's free memory is given back once it has been sent.
constexpr std::uint64_t large_answer_bytes = 1024 * 1024;

}  // namespace

HttpSession::HttpSession(net::ip::tcp::socket socket, net::ip::address peer, std::shared_ptr<ShareListener> task)
    : m_stream(std::move(socket)), m_task(std::move(task)), m_peer(peer) {}

void HttpSession::start() {
  net::dispatch(m_stream.get_executor(), [self = shared_from_this()] { self->wait_for_request(); });
}

void HttpSession::stop() {
  net::post(m_stream.get_executor(), [self = shared_from_this()] {
    self->m_stopping = true;
    if (!self->m_busy) self->close();
  });
}

void HttpSession::evict() {
  net::post(m_stream.get_executor(), [self = shared_from_this()] {
    self->m_stopping = true;
    self->close();
  });
}

void HttpSession::wait_for_request() {
  m_busy = false;
  if (m_stopping) return close();
  m_parser.emplace();
  m_body_lease.release();  // the last body went with the old parser
  m_peer_lease.release();
  m_peer_budget.reset();
  m_parser->header_limit(static_cast<std::uint32_t>(m_task->limits().header_limit));
  // The body limit is checked once the request has passed the guard and found its route.
  m_parser->body_limit(boost::none);
  m_target.reset();
  if (m_buffer.size() > 0) {  // a pipelined request is already here
    m_busy = true;
    return read_header();
  }
  m_stream.expires_after(m_task->limits().idle_timeout);
  m_stream.async_read_some(m_buffer.prepare(first_read_size),
                           [self = shared_from_this()](const error_code& error, std::size_t count) {
                             self->on_first_bytes(error, count);
                           });
}

void HttpSession::on_first_bytes(const error_code& error, std::size_t count) {
  if (error) return close();  // idle timeout, the peer left, or the server stopped
  m_buffer.commit(count);
  m_busy = true;
  read_header();
}

void HttpSession::read_header() {
  m_stream.expires_after(m_task->limits().header_timeout);
  http::async_read_header(m_stream, m_buffer, *m_parser,
                          [self = shared_from_this()](const error_code& error, std::size_t) { self->on_header(error); });
}

void HttpSession::on_header(const error_code& error) {
  if (error == http::error::header_limit) {
    return send(plain_text_response(http::status::request_header_fields_too_large, "Request Header Fields Too Large"),
                true);
  }
  if (error == http::error::end_of_stream || error == beast::error::timeout || error == net::error::operation_aborted ||
      error == net::error::eof || error == net::error::connection_reset) {
    return close();
  }
  if (error) return send(plain_text_response(http::status::bad_request, "Bad Request"), true);
  route_request();
}

namespace {

// Chunked is the only transfer coding the share reads. Any other, or a list of them, leaves
// the body's end unknown: reading on would serve its bytes as a next request.
bool has_unreadable_transfer_coding(const ShareRequest& request) {
  const auto [first, last] = request.equal_range(http::field::transfer_encoding);
  if (first == last) return false;
  return std::next(first) != last || !beast::iequals(trim_blanks(first->value()), "chunked");
}

}  // namespace

void HttpSession::route_request() {
  const ShareRequest& request = m_parser->get();
  if (has_unreadable_transfer_coding(request)) {
    return send(plain_text_response(http::status::bad_request, "Bad Request"), true);
  }
  if (auto admitted = lan_only_guard(m_task->share(), request, m_peer); !admitted) {
    return send(std::move(admitted).take_error(), request_has_unread_body());
  }
  m_target = split_request_target(request.target());
  if (!m_target) return send(plain_text_response(http::status::bad_request, "Bad Request"), true);

  const RouteMatch match = m_task->router().match(request.method(), m_target->path);
  if (match.route == nullptr) {
    ShareResponse refusal = empty_response(http::status::method_not_allowed);
    refusal.set(http::field::allow, match.allowed_methods);
    return send(std::move(refusal), request_has_unread_body());
  }
  const Route& route = *match.route;
  if (!paired() && is_paired_device(m_task->share(), request)) m_paired.store(true, std::memory_order_relaxed);
  if (route.check_head != nullptr) {
    if (auto admitted = route.check_head(m_task->share(), request); !admitted) {
      return send(api_error_response(admitted.error()), request_has_unread_body());
    }
  }
  if (!route.reads_body || !request_has_unread_body()) return run_route(route, request_has_unread_body());

  const auto length = m_parser->content_length();
  if (length && *length > route.body_limit) {
    return send(plain_text_response(http::status::payload_too_large,
                                    "Failed to buffer the request body: length limit exceeded"),
                true);
  }
  m_parser->body_limit(route.body_limit);  // also bounds a chunked body
  reserve_body(route);
}

void HttpSession::reserve_body(const Route& route) {
  // A chunked body does not say its length: it may take up to the limit.
  const std::uint64_t length = m_parser->content_length().value_or(route.body_limit);
  const auto granted = [self = shared_from_this(), &route](ByteBudget::Lease lease) {
    auto held = std::make_shared<ByteBudget::Lease>(std::move(lease));
    net::dispatch(self->m_stream.get_executor(), [self, held, &route] {
      self->m_body_lease = std::move(*held);
      self->before_body(route);
    });
  };
  if (route.check_head != nullptr) {
    if (!m_task->share().bodies.acquire(length, granted)) refuse_body();
    return;
  }
  // Bodies read before anyone is known (a pair request) have room of their own, so strangers
  // never take the room of paired devices' writes; and within it each peer address has its
  // share, so strangers holding bodies back from one address never hold up another.
  auto peer_budget = m_task->share().stranger_bodies_by_peer.of(m_peer.to_string());
  const bool possible = peer_budget->acquire(length, [self = shared_from_this(), peer_budget, length,
                                                      granted](ByteBudget::Lease lease) {
    auto held = std::make_shared<ByteBudget::Lease>(std::move(lease));
    net::dispatch(self->m_stream.get_executor(), [self, held, peer_budget, length, granted] {
      self->m_peer_budget = peer_budget;
      self->m_peer_lease = std::move(*held);
      if (!self->m_task->share().stranger_bodies.acquire(length, granted)) self->refuse_body();
    });
  });
  if (!possible) refuse_body();
}

void HttpSession::refuse_body() {
  // Larger than the whole bound of bodies held at once: it could never be read.
  send(plain_text_response(http::status::payload_too_large, "Failed to buffer the request body: length limit exceeded"),
       true);
}

void HttpSession::before_body(const Route& route) {
  const ShareRequest& request = m_parser->get();
  if (beast::iequals(request[http::field::expect], "100-continue")) {
    auto interim = std::make_shared<http::response<http::empty_body>>(http::status::continue_, request.version());
    m_stream.expires_after(m_task->limits().write_timeout);
    return http::async_write(m_stream, *interim,
                             [self = shared_from_this(), interim, &route](const error_code& error, std::size_t) {
                               if (error) return self->close();
                               self->read_body(route);
                             });
  }
  read_body(route);
}

void HttpSession::read_body(const Route& route) {
  const ServerLimits& limits = m_task->limits();
  m_stream.expires_after(route.check_head != nullptr ? limits.body_timeout : limits.stranger_body_timeout);
  http::async_read(m_stream, m_buffer, *m_parser,
                   [self = shared_from_this(), &route](const error_code& error, std::size_t) {
                     self->on_body(route, error);
                   });
}

void HttpSession::on_body(const Route& route, const error_code& error) {
  if (error == http::error::body_limit) {
    return send(plain_text_response(http::status::payload_too_large,
                                    "Failed to buffer the request body: length limit exceeded"),
                true);
  }
  if (error == beast::error::timeout || error == net::error::operation_aborted || error == http::error::end_of_stream ||
      error == net::error::eof || error == net::error::connection_reset || error == http::error::partial_message) {
    return close();
  }
  if (error) return send(plain_text_response(http::status::bad_request, "Bad Request"), true);
  run_route(route, false);
}

void HttpSession::run_route(const Route& route, bool close_after) {
  if (route.work == RouteWork::connection) return send(call_handler(route.handler), close_after);
  if (route.quick != nullptr) {
    if (auto reply = try_quick(route)) return send(std::move(*reply), close_after);
  }
  if (route.room == nullptr) return run_on_pool(route, close_after);
  // The answer's room is found on the pool and waited for here, holding no thread.
  m_task->share().app.runtime().spawn_blocking([self = shared_from_this(), &route, close_after] {
    std::optional<RoomNeeded> needed;
    try {
      const RequestContext context{self->m_parser->get(), self->m_target->path, self->m_target->query, self->m_peer,
                                   self->m_task->share()};
      needed = route.room(context);
    } catch (const std::exception&) {
      // The handler answers.
    }
    net::post(self->m_stream.get_executor(), [self, &route, close_after, needed = std::move(needed)]() mutable {
      if (!needed) return self->run_on_pool(route, close_after);
      self->take_room_then_run(route, close_after, std::move(*needed));
    });
  });
}

void HttpSession::take_room_then_run(const Route& route, bool close_after, RoomNeeded needed) {
  // The device's room first, then the share's: work waits in arrival order within each, and
  // nothing holds the share's room while it waits for a device's. The room is an estimate
  // taken before the read, at most each whole bound (the handler then runs alone in it); the
  // handler judges the answer by its size as sent and takes more room if it needs it.
  auto device_budget = m_task->share().texts_by_device.of(needed.device_id);
  const std::uint64_t bytes = needed.bytes;
  device_budget->acquire(device_budget->at_most_capacity(bytes), [self = shared_from_this(), &route, close_after,
                                                                   device_budget, bytes](ByteBudget::Lease device) {
    auto device_lease = std::make_shared<ByteBudget::Lease>(std::move(device));
    ByteBudget& texts = self->m_task->share().texts;
    texts.acquire(texts.at_most_capacity(bytes), [self, &route, close_after, device_budget,
                                                  device_lease](ByteBudget::Lease share) {
      auto share_lease = std::make_shared<ByteBudget::Lease>(std::move(share));
      net::dispatch(self->m_stream.get_executor(), [self, &route, close_after, device_budget, device_lease,
                                                    share_lease] {
        // A reader that left while its request waited gets no answer built for it.
        if (self->peer_has_left()) return self->close();
        self->m_answer_room.device_budget = device_budget;
        self->m_answer_room.device = std::move(*device_lease);
        self->m_answer_room.share = std::move(*share_lease);
        self->run_on_pool(route, close_after);
      });
    });
  });
}

void HttpSession::run_on_pool(const Route& route, bool close_after) {
  // The session (and with it the parsed request) stays alive until the answer is posted back.
  m_task->share().app.runtime().spawn_blocking([self = shared_from_this(), &route, close_after] {
    auto reply = std::make_shared<ShareReply>(self->call_handler(route.handler));
    net::post(self->m_stream.get_executor(),
              [self, reply, close_after] { self->send(std::move(*reply), close_after); });
  });
}

void HttpSession::release_answer_room() {
  const std::uint64_t bytes = m_answer_room.bytes();
  m_answer_room.release();
  // A large answer's memory is given back to the system once no text is being read or sent:
  // the allocator keeps freed heap memory otherwise, and a burst of large answers would hold
  // the share at its peak long after.
  if (bytes >= large_answer_bytes && m_task->share().texts.held() == 0) {
    m_task->share().app.runtime().spawn_blocking([] { ::malloc_trim(0); });
  }
}

std::optional<ShareReply> HttpSession::try_quick(const Route& route) {
  try {
    const RequestContext context{m_parser->get(), m_target->path, m_target->query, m_peer, m_task->share(),
                                 &m_answer_room};
    return route.quick(context);
  } catch (const std::exception&) {
    return std::nullopt;  // the handler on the pool answers
  }
}

ShareReply HttpSession::call_handler(RouteHandler handler) {
  try {
    const RequestContext context{m_parser->get(), m_target->path, m_target->query, m_peer, m_task->share(),
                                 &m_answer_room};
    RouteResult result = handler(context);
    if (!result) return std::move(result).take_error().response;
    return std::move(result).value();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[lan-share] request failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "[lan-share] request failed\n");
  }
  return plain_text_response(http::status::internal_server_error, "Internal Server Error");
}

void HttpSession::send(ShareReply reply, bool close_after) {
  const bool have_request = m_parser && m_parser->is_header_done();
  const bool keep_alive = !close_after && !m_stopping && have_request && m_parser->get().keep_alive();
  if (auto* file = std::get_if<ShareFileResponse>(&reply)) return send_file(std::move(*file), keep_alive);
  auto& response = std::get<ShareResponse>(reply);
  if (have_request) response.version(m_parser->get().version());
  response.keep_alive(keep_alive);
  response.prepare_payload();
  if (is_head_request()) {
    // The same status and headers as GET, with the length the body would have had.
    return write_response(http::response<http::empty_body>(std::move(response.base())), keep_alive);
  }
  write_response(std::move(response), keep_alive);
}

template <class Body>
void HttpSession::write_response(http::response<Body> response, bool keep_alive) {
  auto message = std::make_shared<http::response<Body>>(std::move(response));
  m_response = message;
  m_stream.expires_after(m_task->limits().write_timeout);
  http::async_write(m_stream, *message, [self = shared_from_this(), keep_alive](const error_code& error, std::size_t) {
    self->on_sent(keep_alive, error);
  });
}

void HttpSession::on_sent(bool keep_alive, const error_code& error) {
  // Sent, failed or timed out: the answer's memory and its room go now.
  m_response.reset();
  release_answer_room();
  if (error) return close();
  if (!keep_alive) {
    if (m_parser && !m_parser->is_done()) return linger_then_close();
    return close();
  }
  wait_for_request();
}

void HttpSession::linger_then_close() {
  error_code ignored;
  m_stream.socket().shutdown(net::ip::tcp::socket::shutdown_send, ignored);
  m_stream.expires_after(linger_time);  // one deadline for the whole drain
  drain_then_close(std::make_shared<std::array<char, 16 * 1024>>());
}

void HttpSession::drain_then_close(std::shared_ptr<std::array<char, 16 * 1024>> scratch) {
  m_stream.async_read_some(net::buffer(*scratch),
                           [self = shared_from_this(), scratch](const error_code& error, std::size_t) {
                             if (error) return self->close();
                             self->drain_then_close(scratch);
                           });
}

void HttpSession::close() {
  error_code ignored;
  m_stream.socket().shutdown(net::ip::tcp::socket::shutdown_both, ignored);
  m_stream.close();
}

bool HttpSession::peer_has_left() {
  char byte = 0;
  ssize_t got = -1;
  do {
    got = ::recv(m_stream.socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  } while (got < 0 && errno == EINTR);
  return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

bool HttpSession::request_has_unread_body() const { return m_parser && !m_parser->is_done(); }

bool HttpSession::is_head_request() const {
  return m_parser && m_parser->is_header_done() && m_parser->get().method() == http::verb::head;
}

}  // namespace yeru::lan_share
