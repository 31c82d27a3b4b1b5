#include "net/detail/socket_registry.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace yeru::net::detail {

namespace {

// The endpoint's address as libcurl writes it, and its port; none for another family.
std::optional<std::pair<std::string, int>> endpoint_text(const sockaddr_storage& endpoint) {
  char text[INET6_ADDRSTRLEN] = {};
  if (endpoint.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(endpoint);
    ::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
    return std::pair{std::string(text), static_cast<int>(ntohs(in.sin_port))};
  }
  if (endpoint.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(endpoint);
    ::inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
    return std::pair{std::string(text), static_cast<int>(ntohs(in6.sin6_port))};
  }
  return std::nullopt;
}

}  // namespace

void SocketRegistry::add(curl_socket_t socket) {
  m_entries.insert_or_assign(socket, Entry{socket, Use::fresh, 0, std::nullopt, Watch{}});
}

SocketRegistry::Watch* SocketRegistry::watch(curl_socket_t socket) {
  const auto found = m_entries.find(socket);
  return found == m_entries.end() ? nullptr : &found->second.watch;
}

bool SocketRegistry::read_endpoints(Entry& entry) {
  if (entry.endpoints) return true;
  sockaddr_storage local{};
  socklen_t local_size = sizeof local;
  sockaddr_storage peer{};
  socklen_t peer_size = sizeof peer;
  // A socket still connecting has no peer yet: asked again next time.
  if (::getsockname(entry.socket, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
      ::getpeername(entry.socket, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) {
    return false;
  }
  auto local_end = endpoint_text(local);
  auto peer_end = endpoint_text(peer);
  if (!local_end || !peer_end) return false;
  entry.endpoints = Endpoints{std::move(local_end->first), local_end->second, std::move(peer_end->first),
                              peer_end->second};
  return true;
}

curl_socket_t SocketRegistry::reuse(const char* local_ip, int local_port, const char* peer_ip, int peer_port,
                                    Owner owner, bool multiplexed) {
  for (auto& [socket, entry] : m_entries) {
    if (!read_endpoints(entry)) continue;
    const Endpoints& ends = *entry.endpoints;
    if (ends.local_port != local_port || ends.peer_port != peer_port || ends.local_ip != local_ip ||
        ends.peer_ip != peer_ip) {
      continue;
    }
    if (multiplexed || entry.use == Use::multiplexed) {
      entry.use = Use::multiplexed;
      return CURL_SOCKET_BAD;
    }
    // An HTTP/1 connection that another request is still exchanging on, as far as the loop
    // has seen: libcurl hands it on only once that exchange is over.
    const bool ended = entry.use == Use::idle_http1 || (entry.use == Use::exchanging && entry.owner != owner);
    entry.use = Use::exchanging;
    entry.owner = owner;
    return ended ? socket : CURL_SOCKET_BAD;
  }
  return CURL_SOCKET_BAD;
}

void SocketRegistry::exchange_ended(curl_socket_t socket, bool http1, Owner owner) {
  const auto found = m_entries.find(socket);
  if (found == m_entries.end()) return;
  Entry& entry = found->second;
  if (!http1) {
    entry.use = Use::multiplexed;
  } else if (entry.use == Use::fresh || (entry.use == Use::exchanging && entry.owner == owner)) {
    // (A connection whose request went out unseen, its ends unreadable, counts as this one's.)
    entry.use = Use::idle_http1;
  }
}

int SocketRegistry::close_socket(void* registry, curl_socket_t socket) {
  // Closing it also takes it out of the loop's epoll set.
  static_cast<SocketRegistry*>(registry)->m_entries.erase(socket);
  return ::close(socket);
}

}  // namespace yeru::net::detail
