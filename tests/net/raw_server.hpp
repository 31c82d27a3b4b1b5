#pragma once
// A server on loopback that answers each request with bytes the test gives, written as they
// are, and keeps every connection open: for answers no honest server sends (more bytes than
// the length it announced, bytes nobody asked for), which the shared test server does not make.

#include "support/test_ca.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace yeru::net::testing {

struct RawWrite {
  std::string bytes;
  std::chrono::milliseconds delay{0};  // before these bytes
};

class RawHttpServer {
 public:
  // The writes that answer the request numbered `index` (from 0, over all connections).
  using Answer = std::function<std::vector<RawWrite>(int index)>;

  RawHttpServer(std::string address, bool tls, std::vector<std::string> dns_names, Answer answer)
      : m_tls(tls), m_answer(std::move(answer)) {
    namespace asio = boost::asio;
    if (tls) {
      const auto certificate = yeru::testing::TestCa::shared().issue(dns_names, {address});
      m_context.use_certificate_chain(asio::buffer(certificate.certificate_pem));
      m_context.use_private_key(asio::buffer(certificate.private_key_pem), asio::ssl::context::pem);
    }
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(address), 0);
    m_acceptor.open(endpoint.protocol());
    m_acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true));
    m_acceptor.bind(endpoint);
    m_acceptor.listen();
    m_port = m_acceptor.local_endpoint().port();
    m_accepting = std::thread([this] { accept(); });
  }
  ~RawHttpServer() {
    m_stopping = true;
    boost::system::error_code ignored;
    // Wakes the accept that waits on it; closing alone would not.
    ::shutdown(m_acceptor.native_handle(), SHUT_RDWR);
    m_acceptor.close(ignored);
    m_accepting.join();
    {
      std::lock_guard lock(m_mutex);
      for (auto& socket : m_sockets) socket->shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    }
    for (auto& thread : m_threads) thread.join();
  }
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  std::uint16_t port() const { return m_port; }
  int connections() const { return m_connections.load(); }
  int requests() const { return m_requests.load(); }

 private:
  void accept() {
    for (;;) {
      auto socket = std::make_shared<boost::asio::ip::tcp::socket>(m_io);
      boost::system::error_code error;
      m_acceptor.accept(*socket, error);
      if (error || m_stopping) return;
      ++m_connections;
      std::lock_guard lock(m_mutex);
      m_sockets.push_back(socket);
      m_threads.emplace_back([this, socket] { serve(*socket); });
    }
  }

  void serve(boost::asio::ip::tcp::socket& socket) {
    if (!m_tls) return converse(socket);
    boost::asio::ssl::stream<boost::asio::ip::tcp::socket&> stream(socket, m_context);
    boost::system::error_code error;
    stream.handshake(boost::asio::ssl::stream_base::server, error);
    if (!error) converse(stream);
  }

  // Reads each request head and writes its answer; the connection stays open until the
  // client closes it.
  template <class Stream>
  void converse(Stream& stream) {
    std::string received;
    char buffer[4096];
    for (;;) {
      const auto end = received.find("\r\n\r\n");
      if (end == std::string::npos) {
        boost::system::error_code error;
        const std::size_t got = stream.read_some(boost::asio::buffer(buffer), error);
        if (error) return;
        received.append(buffer, got);
        continue;
      }
      received.erase(0, end + 4);
      for (const auto& write : m_answer(m_requests++)) {
        std::this_thread::sleep_for(write.delay);
        boost::system::error_code error;
        boost::asio::write(stream, boost::asio::buffer(write.bytes), error);
        if (error) return;
      }
    }
  }

  bool m_tls;
  Answer m_answer;
  boost::asio::io_context m_io;
  boost::asio::ssl::context m_context{boost::asio::ssl::context::tls_server};
  boost::asio::ip::tcp::acceptor m_acceptor{m_io};
  std::uint16_t m_port = 0;
  std::atomic<bool> m_stopping{false};
  std::atomic<int> m_connections{0};
  std::atomic<int> m_requests{0};
  std::thread m_accepting;
  std::mutex m_mutex;
  std::vector<std::shared_ptr<boost::asio::ip::tcp::socket>> m_sockets;
  std::vector<std::thread> m_threads;
};

}  // namespace yeru::net::testing
