#pragma once
// The sockets one network loop's connections run on (every socket the client opens, it opens
// itself), and how each was last used, so that a connection libcurl is about to use again can
// be looked at before a request goes out on it. Used on the loop's thread only.

#include <curl/curl.h>

#include <vector>

namespace yeru::net::detail {

class SocketRegistry {
 public:
  // A socket just opened.
  void add(curl_socket_t socket);

  // A request is about to go out on the connection between these endpoints (as libcurl names
  // them). Answers its socket when the connection has carried an HTTP/1 exchange that ended,
  // so that nothing should be waiting on it; else CURL_SOCKET_BAD (a new connection, or one
  // whose exchanges run side by side, as HTTP/2's do).
  curl_socket_t reuse(const char* local_ip, int local_port, const char* peer_ip, int peer_port);
  // An exchange on the kept connection of `socket` has ended.
  void exchange_ended(curl_socket_t socket, bool http1);

  // CURLOPT_CLOSESOCKETFUNCTION, with this registry as its data: a connection remembers the
  // function and data it was opened with, so the registry must outlive every connection.
  static int close_socket(void* registry, curl_socket_t socket);

 private:
  enum class Use { fresh, exchanging, idle_http1, multiplexed };
  struct Entry {
    curl_socket_t socket;
    Use use;
  };
  std::vector<Entry> m_entries;
};

}  // namespace yeru::net::detail
