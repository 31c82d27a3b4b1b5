/*
 * Answers a request with a 403 unless its peer address, headers and Host all fit a direct visit
 * from the local network. The guard runs its checks in order and returns at the first that fails;
 * an empty result lets the request pass. The share is read for its LAN address and port, never
 * changed.
 */
#include "lan_share/http/request_guard.hpp"

#include "core/ascii.hpp"
#include "core/text_format.hpp"
#include "lan_share/share_state.hpp"

#include <boost/beast/http/field.hpp>

#include <algorithm>
#include <array>
#include <string>

namespace yeru::lan_share {

namespace http = boost::beast::http;

namespace {

// Presence alone refuses a request, even with an empty value; Beast's field lookup ignores case,
// so "X-Real-IP" matches too.
constexpr std::array<std::string_view, 5> proxy_headers = {"x-forwarded-for", "x-real-ip", "forwarded",
                                                           "cf-connecting-ip", "true-client-ip"};

bool is_private_v4(const boost::asio::ip::address_v4& address) {
  const auto bytes = address.to_bytes();
  const unsigned a = bytes[0];
  const unsigned b = bytes[1];
  return a == 10 || a == 127 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168) ||
         (a == 169 && b == 254);
}

bool is_private_v6(const boost::asio::ip::address_v6& address) {
  if (address.is_loopback()) return true;
  const auto bytes = address.to_bytes();
  const unsigned first16 = (static_cast<unsigned>(bytes[0]) << 8) | bytes[1];
  // 0xFE00 keeps seven bits, so fd12 becomes fc00 and passes; 0xFFC0 keeps ten, so febf becomes
  // fe80 and passes, while fec0 stays as it is and fails.
  return (first16 & 0xFE00) == 0xFC00 || (first16 & 0xFFC0) == 0xFE80;
}

bool is_allowed_host(const ShareState& share, std::string_view host) {
  const std::string lower = ascii_lowercase(host);
  // The port must be present: on port 7777, "localhost" alone fails. Names are compared as text
  // and not looked up, so a foreign name that resolves to this machine fails as well.
  return lower == format_text("{}:{}", share.lan_ip.to_string(), share.port) ||
         lower == format_text("localhost:{}", share.port) || lower == format_text("127.0.0.1:{}", share.port);
}

ShareResponse refusal(std::string_view text) { return plain_text_response(http::status::forbidden, text); }

}  // namespace

bool is_private_lan_ip(const boost::asio::ip::address& address) {
  return address.is_v4() ? is_private_v4(address.to_v4()) : is_private_v6(address.to_v6());
}

Result<void, ShareResponse> lan_only_guard(const ShareState& share, const ShareRequest& request,
                                           const boost::asio::ip::address& peer) {
  if (request.method() == http::verb::options) return empty_response(http::status::forbidden);
  if (!is_private_lan_ip(peer)) return refusal("仅允许局域网访问");
  for (const auto name : proxy_headers) {
    if (request.find(name) != request.end()) return refusal("不支持反向代理访问");
  }
  const auto host = request.find(http::field::host);
  if (host == request.end() || !is_visible_header_text(host->value())) return refusal("缺少 Host");
  if (!is_allowed_host(share, host->value())) return refusal("仅允许局域网地址访问");
  return {};
}

}  // namespace yeru::lan_share
