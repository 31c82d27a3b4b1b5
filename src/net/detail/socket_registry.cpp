#include "net/detail/socket_registry.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace yeru::net::detail {

namespace {

// Whether the endpoint is the one libcurl names by its address text and port.
bool is_endpoint(const sockaddr_storage& endpoint, const char* ip, int port) {
  char text[INET6_ADDRSTRLEN] = {};
  int found_port = -1;
  if (endpoint.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(endpoint);
    ::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
    found_port = ntohs(in.sin_port);
  } else if (endpoint.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(endpoint);
    ::inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
    found_port = ntohs(in6.sin6_port);
  }
  return found_port == port && std::strcmp(text, ip) == 0;
}

}  // namespace

void SocketRegistry::add(curl_socket_t socket) { m_entries.push_back(Entry{socket, Use::fresh}); }

curl_socket_t SocketRegistry::reuse(const char* local_ip, int local_port, const char* peer_ip, int peer_port) {
  for (auto& entry : m_entries) {
    sockaddr_storage local{};
    socklen_t local_size = sizeof local;
    sockaddr_storage peer{};
    socklen_t peer_size = sizeof peer;
    if (::getsockname(entry.socket, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
        ::getpeername(entry.socket, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) {
      continue;
    }
    if (!is_endpoint(local, local_ip, local_port) || !is_endpoint(peer, peer_ip, peer_port)) continue;
    const bool idle = entry.use == Use::idle_http1;
    if (entry.use != Use::multiplexed) entry.use = Use::exchanging;
    return idle ? entry.socket : CURL_SOCKET_BAD;
  }
  return CURL_SOCKET_BAD;
}

void SocketRegistry::exchange_ended(curl_socket_t socket, bool http1) {
  for (auto& entry : m_entries) {
    if (entry.socket == socket) entry.use = http1 ? Use::idle_http1 : Use::multiplexed;
  }
}

int SocketRegistry::close_socket(void* registry, curl_socket_t socket) {
  auto& entries = static_cast<SocketRegistry*>(registry)->m_entries;
  std::erase_if(entries, [socket](const Entry& entry) { return entry.socket == socket; });
  return ::close(socket);
}

}  // namespace yeru::net::detail
