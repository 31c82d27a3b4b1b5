#pragma once
// The sockets one network loop's connections run on (every socket the client opens, it opens
// itself), how each was last used and by which request, so that a connection libcurl is about
// to use again can be looked at before a request goes out on it. Used on the loop's thread
// only.

#include <curl/curl.h>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

namespace yeru::net::detail {

class SocketRegistry {
 public:
  using Owner = std::uint64_t;  // the request that last sent on a connection

  // A socket just opened.
  void add(curl_socket_t socket);

  // Request `owner` is about to go out on the connection between these endpoints (as libcurl
  // names them); `multiplexed` says the connection speaks HTTP/2, whose exchanges run side by
  // side. Answers its socket when the connection has carried an HTTP/1 exchange that ended,
  // so that nothing should be waiting on it; else CURL_SOCKET_BAD (a new connection, or one
  // whose exchanges run side by side).
  curl_socket_t reuse(const char* local_ip, int local_port, const char* peer_ip, int peer_port, Owner owner,
                      bool multiplexed);
  // The exchange of `owner` on the kept connection of `socket` has ended. A connection that
  // libcurl has already handed to the next request (in the same turn of the loop) is that
  // request's now and stays as it is.
  void exchange_ended(curl_socket_t socket, bool http1, Owner owner);

  // Where the loop's epoll set stands for one of these sockets. A kept connection between two
  // requests stays in the set (parked: libcurl does not watch it), so that the next request
  // on it costs no epoll_ctl; the set drops it when the socket closes.
  struct Watch {
    bool in_set = false;
    std::uint32_t events = 0;   // what the set waits for
    bool curl_watches = false;  // libcurl wants to hear of it
  };
  // None for a socket the client did not open (libcurl's own).
  Watch* watch(curl_socket_t socket);

  // CURLOPT_CLOSESOCKETFUNCTION, with this registry as its data: a connection remembers the
  // function and data it was opened with, so the registry must outlive every connection.
  static int close_socket(void* registry, curl_socket_t socket);

 private:
  enum class Use { fresh, exchanging, idle_http1, multiplexed };
  // Where a connected socket's ends are, as libcurl writes them; read once, when first
  // needed after the connection is up (a socket's ends never change).
  struct Endpoints {
    std::string local_ip;
    int local_port;
    std::string peer_ip;
    int peer_port;
  };
  struct Entry {
    curl_socket_t socket;
    Use use = Use::fresh;
    Owner owner = 0;
    std::optional<Endpoints> endpoints;
    Watch watch;
  };
  static bool read_endpoints(Entry& entry);

  std::unordered_map<curl_socket_t, Entry> m_entries;
};

}  // namespace yeru::net::detail
