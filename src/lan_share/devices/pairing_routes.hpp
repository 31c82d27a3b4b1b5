#pragma once
// Pairing a browser: GET /pair (the page the QR code opens), POST /api/pair (the page sends
// the token and learns a request id) and GET /api/pair/status (the page polls until the host
// has decided; an approved poll sets the device cookie).

#include "lan_share/http/router.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace yeru::lan_share {

inline constexpr std::chrono::seconds pair_rate_window{60};
inline constexpr std::size_t pair_requests_per_window = 5;
inline constexpr std::chrono::seconds pending_pair_lifetime{120};
inline constexpr std::chrono::seconds approved_pair_lifetime{300};
inline constexpr std::size_t device_label_length = 60;
inline constexpr unsigned device_cookie_max_age = 2592000;  // 30 days
// The largest body of POST /api/pair: a pairing request is a token and a name, a few hundred
// bytes. Far below the other routes' limit, so that strangers announcing bodies hold little.
inline constexpr std::uint64_t pair_body_limit = 64 * 1024;

RouteResult pair_page(const RequestContext& context);
RouteResult api_pair(const RequestContext& context);
RouteResult api_pair_status(const RequestContext& context);

// "{system} · {browser}" from a User-Agent text, "浏览器" standing in for either word.
std::string device_label(std::string_view user_agent);

}  // namespace yeru::lan_share
