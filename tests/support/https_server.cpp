/*
 * Runs a scripted server on real sockets. One thread accepts connections and gives each its own
 * thread, which does the optional TLS handshake and then loops: read a request, record it, find
 * the handler for its path, write the reply. Routes, recorded requests, counters and the list of
 * open sockets are shared between these threads and the test under one mutex. The destructor ends
 * accepting first, then wakes and joins the connection threads.
 */
#include "support/https_server.hpp"

#include "support/test_ca.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <list>
#include <stdexcept>
#include <thread>

namespace yeru::testing {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// Setting bit 0x20 folds ASCII letters to lower case: 'H' (0x48) and 'h' (0x68) both become 0x68.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x | 0x20) == (y | 0x20);
         });
}

std::string reason_for(int status) {
  const auto phrase = http::obsolete_reason(static_cast<http::status>(status));
  return phrase.empty() ? std::string("Status") : std::string(phrase);
}

// The scripted headers come first, then the one header the framing needs, then the blank line that
// ends the head. With a declared_length of 10 and the body "abc", the head announces 10 although 3
// bytes follow.
std::string head_text(const ScriptedReply& reply) {
  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason_for(reply.status) + "\r\n";
  for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
  switch (reply.framing) {
    case ScriptedReply::Framing::content_length:
      head += "Content-Length: " + std::to_string(reply.declared_length.value_or(reply.body.size())) + "\r\n";
      break;
    case ScriptedReply::Framing::chunked:
      head += "Transfer-Encoding: chunked\r\n";
      break;
    case ScriptedReply::Framing::close_delimited:
      head += "Connection: close\r\n";
      break;
  }
  return head + "\r\n";
}

}  // namespace

// The default framing with an empty body sends Content-Length: 0, so the client can follow the
// redirect on the same connection.
ScriptedReply redirect_reply(int status, std::string location) {
  ScriptedReply reply;
  reply.status = status;
  reply.headers.emplace_back("Location", std::move(location));
  return reply;
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return value;
  }
  return std::nullopt;
}

// Pending accepts and connection threads hold a shared pointer to this state. The members above
// the mutex are set up before the accept thread starts, which is why they are read without the
// lock.
struct HttpsServer::State : std::enable_shared_from_this<State> {
  Options options;
  asio::io_context io;
  asio::ssl::context tls{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  std::thread accept_thread;

  mutable std::mutex mutex;  // guards everything below
  std::condition_variable stop_signal;
  bool stopping = false;
  std::map<std::string, Handler> routes;
  std::vector<RecordedRequest> recorded;
  std::size_t connections = 0;
  std::list<int> open_sockets;
  std::vector<std::thread> connection_threads;

  // Each accept starts the next, so one is always pending until an error breaks the chain. The
  // io_context then has no work left and its run() returns, which lets the destructor join the
  // accept thread.
  void accept_next() {
    acceptor.async_accept([self = shared_from_this()](boost::system::error_code error, tcp::socket socket) {
      if (error) return;  // the acceptor was closed
      self->serve(std::move(socket));
      self->accept_next();
    });
  }

  void serve(tcp::socket socket) {
    std::lock_guard lock(mutex);
    if (stopping) return;
    // Counted before the handshake, so a client that rejects the certificate still adds a
    // connection, though no request.
    ++connections;
    open_sockets.push_back(socket.native_handle());
    // A list iterator stays valid while other connections come and go, so each thread can later
    // erase exactly its own entry.
    auto position = std::prev(open_sockets.end());
    connection_threads.emplace_back([self = shared_from_this(), socket = std::move(socket), position]() mutable {
      self->run_connection(socket);
      {
        // Off the list before the descriptor is closed, so that the destructor never shuts
        // down a number the system has given to someone else.
        std::lock_guard done(self->mutex);
        self->open_sockets.erase(position);
      }
      boost::system::error_code ignored;
      socket.close(ignored);
    });
  }

  void run_connection(tcp::socket& socket) {
    boost::system::error_code error;
    if (!options.tls) {
      converse(socket);
      socket.shutdown(tcp::socket::shutdown_both, error);
      return;
    }
    // The stream only refers to the socket; the connection's thread owns it and closes it after
    // this method returns.
    asio::ssl::stream<tcp::socket&> stream(socket, tls);
    stream.handshake(asio::ssl::stream_base::server, error);
    if (error) return;
    converse(stream);
    stream.shutdown(error);
  }

  // Waits up to `duration` unless the server stops meanwhile; false when it stopped.
  bool stall(std::chrono::milliseconds duration) {
    // The wait releases the mutex, so other connections go on during a stall. wait_for gives the
    // value of stopping, hence the negation.
    std::unique_lock lock(mutex);
    return !stop_signal.wait_for(lock, duration, [this] { return stopping; });
  }

  // Returns a copy, so the handler runs without the lock and may itself call route() or
  // requests(). Handlers can run on several connection threads at once. The query is dropped for
  // the lookup: "/a?x=1" finds the route "/a".
  Handler handler_for(const std::string& target) {
    const std::string path = target.substr(0, target.find('?'));
    std::lock_guard lock(mutex);
    const auto found = routes.find(path);
    if (found == routes.end()) return [](const RecordedRequest&) { return ScriptedReply{.status = 404, .body = "not here"}; };
    return found->second;
  }

  template <class Stream>
  void converse(Stream& stream) {
    // Lives across requests because a read may take in bytes of the next request, which the
    // following round must still find.
    boost::beast::flat_buffer buffer;
    for (;;) {
      http::request<http::string_body> request;
      boost::system::error_code error;
      http::read(stream, buffer, request, error);
      if (error) return;
      RecordedRequest recorded_request{std::string(request.method_string()), std::string(request.target()), {},
                                       request.body()};
      for (const auto& field : request) {
        recorded_request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      }
      {
        std::lock_guard lock(mutex);
        // Recorded before the handler runs, so a client that has its reply can rely on the request
        // being in requests().
        recorded.push_back(recorded_request);
      }
      const ScriptedReply reply = handler_for(recorded_request.target)(recorded_request);
      if (!answer(stream, reply, request.method() == http::verb::head)) return;
      // After a wrong length the client can't tell where the next reply begins. With 10 declared
      // and 5 sent it still waits for 5 bytes, and closing the connection is what ends that wait.
      const bool honest_length = !reply.declared_length || *reply.declared_length == reply.body.size();
      if (!request.keep_alive() || reply.framing == ScriptedReply::Framing::close_delimited || !honest_length) return;
    }
  }

  // Returns false when a write failed or the server stopped during a stall; the caller then drops
  // the connection. A HEAD request gets the same head as a GET, without the body.
  template <class Stream>
  bool answer(Stream& stream, const ScriptedReply& reply, bool head_only) {
    boost::system::error_code error;
    if (reply.stall_before_head.count() > 0 && !stall(reply.stall_before_head)) return false;
    asio::write(stream, asio::buffer(head_text(reply)), error);
    if (error || head_only) return !error;
    const std::string_view body = reply.body;
    // Capped at the body's size, so the second substr stays in range. With 40 body bytes and
    // stall_after_bytes of 100, all 40 go out, then the stall follows and nothing is left to send.
    const std::size_t first = std::min(reply.stall_after_bytes.value_or(body.size()), body.size());
    if (!send_body(stream, reply, body.substr(0, first))) return false;
    if (reply.stall_after_bytes && !stall(reply.stall)) return false;
    if (!send_body(stream, reply, body.substr(first))) return false;
    // The zero-size chunk ends the body, so it is written once, after both parts. A stop during
    // the stall leaves the body without it.
    if (reply.framing == ScriptedReply::Framing::chunked) asio::write(stream, asio::buffer("0\r\n\r\n", 5), error);
    return !error;
  }

  template <class Stream>
  bool send_body(Stream& stream, const ScriptedReply& reply, std::string_view bytes) {
    boost::system::error_code error;
    if (reply.framing != ScriptedReply::Framing::chunked) {
      asio::write(stream, asio::buffer(bytes.data(), bytes.size()), error);
      return !error;
    }
    while (!bytes.empty()) {
      const auto chunk = bytes.substr(0, reply.chunk_size);
      char size_line[32];
      const int length = std::snprintf(size_line, sizeof size_line, "%zx\r\n", chunk.size());
      const std::array<asio::const_buffer, 3> buffers{asio::buffer(size_line, static_cast<std::size_t>(length)),
                                                       asio::buffer(chunk.data(), chunk.size()),
                                                       asio::buffer("\r\n", 2)};
      asio::write(stream, buffers, error);
      if (error) return false;
      bytes.remove_prefix(chunk.size());
    }
    return true;
  }
};

HttpsServer::HttpsServer(Options options) : m_state(std::make_shared<State>()) {
  // A client that hangs up mid-body must not end the test process.
  ::signal(SIGPIPE, SIG_IGN);
  State& state = *m_state;
  state.options = std::move(options);
  const auto address = asio::ip::make_address(state.options.address);
  // Thrown before a socket is opened or a thread started, so nothing needs undoing.
  if (!address.is_loopback()) throw std::invalid_argument("test servers listen on loopback addresses only");
  if (state.options.tls) {
    const auto certificate = TestCa::shared().issue(state.options.dns_names, {state.options.address});
    state.tls.use_certificate_chain(asio::buffer(certificate.certificate_pem));
    state.tls.use_private_key(asio::buffer(certificate.private_key_pem), asio::ssl::context::pem);
  }
  // Port 0 lets the system pick a free port, which is read back once the acceptor is bound.
  const tcp::endpoint endpoint(address, 0);
  state.acceptor.open(endpoint.protocol());
  state.acceptor.set_option(tcp::acceptor::reuse_address(true));
  state.acceptor.bind(endpoint);
  state.acceptor.listen();
  state.port = state.acceptor.local_endpoint().port();
  // Must come before the thread starts: run() returns at once when no work is pending.
  state.accept_next();
  state.accept_thread = std::thread([&state] { state.io.run(); });
}

HttpsServer::~HttpsServer() {
  State& state = *m_state;
  // Closed on the accept thread, because an acceptor must not be used from two threads at once.
  asio::post(state.io, [&state] {
    boost::system::error_code ignored;
    state.acceptor.close(ignored);
  });
  state.accept_thread.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(state.mutex);
    state.stopping = true;
    state.stop_signal.notify_all();
    // Wakes connection threads blocked in a read or write.
    for (const int fd : state.open_sockets) ::shutdown(fd, SHUT_RDWR);
    // Taken out under the lock but joined without it, since each connection thread needs the mutex
    // to leave open_sockets before it can end.
    threads.swap(state.connection_threads);
  }
  for (auto& thread : threads) thread.join();
}

void HttpsServer::route(const std::string& path, ScriptedReply reply) {
  route(path, Handler([reply = std::move(reply)](const RecordedRequest&) { return reply; }));
}

// A second route for the same path replaces the first, from the next request on, even on open
// connections. The path must not contain a query, since lookups cut it off.
void HttpsServer::route(const std::string& path, Handler handler) {
  std::lock_guard lock(m_state->mutex);
  m_state->routes[path] = std::move(handler);
}

const std::string& HttpsServer::address() const { return m_state->options.address; }
std::uint16_t HttpsServer::port() const { return m_state->port; }
const std::string& HttpsServer::ca_pem() const { return TestCa::shared().certificate_pem(); }

// The host is inserted unchanged, so an IPv6 literal needs its brackets from the caller, and the
// path needs its leading slash.
std::string HttpsServer::url(std::string_view host, std::string_view path) const {
  return std::string(m_state->options.tls ? "https://" : "http://") + std::string(host) + ":" +
         std::to_string(m_state->port) + std::string(path);
}

std::vector<RecordedRequest> HttpsServer::requests() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->recorded;
}

// Queries are ignored, so "/a" and "/a?x=1" both count for "/a". Requests answered with 404 count
// too.
std::size_t HttpsServer::request_count(std::string_view path) const {
  std::lock_guard lock(m_state->mutex);
  return static_cast<std::size_t>(std::count_if(m_state->recorded.begin(), m_state->recorded.end(), [&](const auto& r) {
    return std::string_view(r.target).substr(0, r.target.find('?')) == path;
  }));
}

std::size_t HttpsServer::connection_count() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->connections;
}

}  // namespace yeru::testing
