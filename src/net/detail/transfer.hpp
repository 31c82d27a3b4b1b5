#pragma once
// One request on the network thread, across its redirect hops: the libcurl easy handle of
// the current hop, the response as it arrives, and the limits that apply to it.

#include "net/detail/socket_registry.hpp"
#include "config/url/web_url.hpp"
#include "net/http_client.hpp"

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace yeru::net::detail {

class Transfer {
 public:
  Transfer(RequestId id, Request request, Completion done, std::shared_ptr<const TestNetwork> test_network,
           std::string user_agent);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  RequestId id() const { return m_id; }
  CURL* easy() const { return m_easy; }

  // The easy handle the hops run on, lent by the loop (fresh or reset), the share it joins
  // (may be null) and the loop's sockets. Given back, reset, when the transfer is over; until
  // then the transfer cleans it up itself.
  void lend_easy(CURL* easy, CURLSH* share, SocketRegistry* sockets);
  CURL* return_easy();

  // Prepares the easy handle for the current hop; an error means the request ends here.
  Result<void, NetError> prepare_hop();
  // A hop's exchange is over, while the easy handle is still in the multi handle (which
  // finds the connection libcurl keeps): the connection's record learns that its HTTP/1
  // exchange ended, so that the next request on it looks for stray bytes (an answer longer
  // than it announced) before it sends, and goes out on another connection if there are any.
  // (Looking here as well would cost a system call per request and catch nothing that look
  // misses.)
  void exchange_ended(CURLcode code);
  // What a finished hop means: the response, the error, or none when the next hop is set
  // up and must be started.
  std::optional<NetResult> finish_hop(CURLcode code);

  Completion take_completion() { return std::move(m_done); }

 private:
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self);
  static curl_socket_t on_open_socket(void* self, curlsocktype purpose, curl_sockaddr* address);
  static int on_connected(void* self, char* peer_ip, char* local_ip, int peer_port, int local_port);

  std::size_t take_header_line(std::string_view line);
  std::size_t take_body(std::string_view chunk);
  bool end_of_head();
  bool peer_allowed(const boost::asio::ip::address& address);
  bool connection_is_clean(const char* peer_ip, int peer_port, const char* local_ip, int local_port);

  NetError wire_error(CURLcode code) const;
  Result<void, NetError> set_up_redirect();
  std::string peer_ip() const;

  RequestId m_id;
  Request m_request;
  Completion m_done;
  std::shared_ptr<const TestNetwork> m_test_network;
  std::string m_user_agent;
  std::chrono::steady_clock::time_point m_deadline;

  // The current hop's URL: the request's own, then each followed Location as our parser
  // resolved it.
  config::WebUrl m_url;
  std::string m_method;
  Headers m_headers;
  std::string m_body;
  unsigned m_redirects = 0;
  AddressPolicy m_address_policy;

  CURL* m_easy = nullptr;
  CURLSH* m_share = nullptr;
  SocketRegistry* m_sockets = nullptr;
  bool m_easy_used = false;  // set by an earlier hop: reset before the next
  curl_slist* m_header_list = nullptr;
  curl_slist* m_connect_to = nullptr;
  char m_error_buffer[CURL_ERROR_SIZE] = {};

  // The response of the current hop.
  int m_status = 0;
  Headers m_response_headers;
  bool m_head_done = false;
  std::uint64_t m_head_bytes = 0;  // of every head of the hop, informational ones included
  bool m_redirecting = false;
  // The connection libcurl was about to use again held bytes nobody asked for (the rest of an
  // answer longer than it announced): the hop starts over on another connection.
  bool m_stale_connection = false;
  unsigned m_stale_restarts = 0;
  std::uint64_t m_body_bytes = 0;
  std::string m_collected;
  std::optional<NetError> m_failure;  // set by a callback that stopped the transfer
};

}  // namespace yeru::net::detail
