/*
 * A blocking HTTP/1.1 client on Asio and Beast. TestConnection binds a source address, connects,
 * and then sends raw text and parses answers in turn; its State keeps one read buffer for the life
 * of the connection, so bytes that arrive beyond one answer serve the next. make_request builds
 * the text and exchange runs a whole round trip on a connection of its own. Failures come back as
 * false or an empty optional; callers check connected() before they send.
 */
#include "lan_share/support/test_http.hpp"

#include <sys/ioctl.h>

#include "core/ascii.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <sys/socket.h>
#include <sys/time.h>

namespace yeru::lan_share::testing {

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;

namespace {

void set_deadlines(tcp::socket& socket) {
  timeval deadline{10, 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof deadline);
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &deadline, sizeof deadline);
}

}  // namespace

std::optional<std::string> HttpReply::header(std::string_view lower_name) const {
  for (const auto& [name, value] : headers) {
    // An exact comparison: it works because read_reply stores the names in lower case, so
    // "Content-Type" as the argument would find nothing.
    if (name == lower_name) return value;
  }
  return std::nullopt;
}

struct TestConnection::State {
  net::io_context io;
  // Built from io, so io has to stay declared above it; destruction then runs the other way round.
  tcp::socket socket{io};
  boost::beast::flat_buffer buffer;
  bool connected = false;
};

TestConnection::TestConnection(const std::string& server, std::uint16_t port, const std::string& source)
    : m_state(std::make_unique<State>()) {
  boost::system::error_code error;
  auto& socket = m_state->socket;
  socket.open(tcp::v4(), error);
  // Port 0 lets the kernel choose a free one. Each step runs only if the one before it succeeded,
  // while an address text that does not parse throws instead of setting error.
  if (!error) socket.bind(tcp::endpoint(net::ip::make_address_v4(source), 0), error);
  if (!error) set_deadlines(socket);
  if (!error) socket.connect(tcp::endpoint(net::ip::make_address_v4(server), port), error);
  m_state->connected = !error;
}

TestConnection::~TestConnection() {
  boost::system::error_code ignored;
  m_state->socket.close(ignored);
}

bool TestConnection::connected() const { return m_state->connected; }

bool TestConnection::send(std::string_view bytes) {
  boost::system::error_code error;
  net::write(m_state->socket, net::buffer(bytes.data(), bytes.size()), error);
  return !error;
}

std::optional<HttpReply> TestConnection::read_reply(bool head) {
  http::response_parser<http::string_body> parser;
  parser.body_limit(boost::none);
  // An answer to HEAD may announce a Content-Length with no body behind it; without the skip the
  // parser would wait for those bytes.
  parser.skip(head);
  boost::system::error_code error;
  // May read past the end of this answer; the surplus stays in the buffer, which is how pipelined
  // answers are read one by one.
  http::read(m_state->socket, m_state->buffer, parser, error);
  if (error) return std::nullopt;
  const auto& message = parser.get();
  HttpReply reply;
  reply.status = message.result_int();
  for (const auto& field : message) reply.headers.emplace_back(ascii_lowercase(field.name_string()), std::string(field.value()));
  reply.body = message.body();
  return reply;
}

bool TestConnection::wait_closed() {
  char byte = 0;
  boost::system::error_code error;
  for (;;) {
    // Bytes still unread do not count as open or closed: they are dropped here, and those still
    // arriving are discarded one at a time below.
    if (m_state->buffer.size() > 0) m_state->buffer.consume(m_state->buffer.size());
    m_state->socket.read_some(net::buffer(&byte, 1), error);
    if (error == net::error::eof || error == net::error::connection_reset) return true;
    if (error) return false;  // the deadline passed with the connection still open
  }
}

bool TestConnection::has_unread_bytes() const {
  // An earlier read may already have moved bytes out of the kernel, where FIONREAD no longer
  // counts them.
  if (m_state->buffer.size() > 0) return true;
  int pending = 0;
  return ::ioctl(m_state->socket.native_handle(), FIONREAD, &pending) == 0 && pending > 0;
}

std::string make_request(std::string_view method, std::string_view target, std::string_view host,
                         std::string_view extra_headers, std::string_view body) {
  std::string request;
  request.append(method).append(" ").append(target).append(" HTTP/1.1\r\n");
  request.append("Host: ").append(host).append("\r\n");
  request.append(extra_headers);
  // POST and PUT state a length even for an empty body ("Content-Length: 0"); a GET without a body
  // states none.
  if (!body.empty() || method == "POST" || method == "PUT") {
    request.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  }
  request.append("\r\n").append(body);
  return request;
}

std::optional<HttpReply> exchange(const std::string& server, std::uint16_t port, const std::string& request,
                                  const std::string& source, bool head) {
  TestConnection connection(server, port, source);
  if (!connection.connected() || !connection.send(request)) return std::nullopt;
  return connection.read_reply(head);
}

}  // namespace yeru::lan_share::testing
