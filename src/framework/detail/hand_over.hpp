#pragma once
// The second start's side of the single instance: one hand-over of its message to the first
// over the socket, and what both sides share of the exchange.

#include "core/result.hpp"

#include <sys/un.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace yeru::framework::detail {

// The first instance answers this when it has taken a start and will act on it, and a line
// saying why when it will not.
inline constexpr std::string_view taken_answer = "taken";

Result<sockaddr_un> socket_address(const std::filesystem::path& path);
// Whether the process at the other end of `fd` runs as this user (SO_PEERCRED).
bool peer_is_this_user(int fd);

// How a hand-over ended: taken; failed for good (the reason says why); nobody listening (the
// first is starting up or gone); or let go untaken without a word (the first is ending).
enum class HandOverEnd { taken, failed, not_listening, let_go };
struct HandOver {
  HandOverEnd end;
  std::string reason = {};
};

// Hands `encoded`, the message, to the first instance at `address`. It is written before
// connecting: a start sends as soon as it is connected, so that it never waits idle among
// the first's starts while it writes.
HandOver hand_over(const sockaddr_un& address, std::string_view encoded);

}  // namespace yeru::framework::detail
