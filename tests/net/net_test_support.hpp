#pragma once
// Runs requests through a real client against the in-process HTTPS server, with deadlines.

#include "net/http_client.hpp"
#include "support/https_server.hpp"
#include "support/parsed_url.hpp"
#include "support/test_ca.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/executor_work_guard.hpp>

#include <memory>
#include <string>
#include <thread>

namespace yeru::net::testing {

// A client whose completions run on a thread of their own, and the test network that pins
// host names to the servers of a test.
class ClientFixture {
 public:
  ClientFixture() : m_work(boost::asio::make_work_guard(m_io)), m_thread([this] { m_io.run(); }) {}
  ~ClientFixture() {
    m_client.reset();
    m_work.reset();
    m_io.stop();
    m_thread.join();
  }

  void pin(const std::string& host, const yeru::testing::HttpsServer& server) {
    m_network->ca_pem = server.ca_pem();
    m_network->hosts[host] = PinnedHost{boost::asio::ip::make_address_v4(server.address()), std::nullopt};
    m_client.reset();
  }
  // A host served by a server of a test's own, trusted through the shared test CA.
  void pin(const std::string& host, const std::string& address, std::uint16_t port) {
    m_network->ca_pem = yeru::testing::TestCa::shared().certificate_pem();
    m_network->hosts[host] = PinnedHost{boost::asio::ip::make_address_v4(address), port};
    m_client.reset();
  }
  void count_as_public(const std::string& address) {
    m_network->public_addresses.push_back(boost::asio::ip::make_address(address));
    m_client.reset();
  }
  void count_as_metadata(const std::string& address) {
    m_network->metadata_addresses.push_back(boost::asio::ip::make_address(address));
    m_client.reset();
  }
  void without_test_network() {
    m_use_network = false;
    m_client.reset();
  }
  void use_network_threads(unsigned count) {
    m_network_threads = count;
    m_client.reset();
  }

  HttpClient& client() {
    if (!m_client) {
      m_client = HttpClient::create(ClientOptions{
          .completions = m_io.get_executor(),
          .test_network = m_use_network ? std::make_shared<const TestNetwork>(*m_network) : nullptr,
          .network_threads = m_network_threads,
      });
    }
    return *m_client;
  }

  NetResult fetch(Request request) {
    auto box = std::make_shared<yeru::testing::Mailbox<NetResult>>();
    client().start(std::move(request), [box](NetResult result) { box->put(std::move(result)); });
    auto result = box->wait(std::chrono::seconds(20));
    if (!result) {
      ADD_FAILURE() << "the request never completed";
      return NetError{FailureKind::transfer, "no completion"};
    }
    return std::move(*result);
  }

  std::thread::id completion_thread() const { return m_thread.get_id(); }

 private:
  boost::asio::io_context m_io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_work;
  std::thread m_thread;
  std::shared_ptr<TestNetwork> m_network = std::make_shared<TestNetwork>();
  bool m_use_network = true;
  unsigned m_network_threads = ClientOptions{}.network_threads;
  std::shared_ptr<HttpClient> m_client;
};

}  // namespace yeru::net::testing
