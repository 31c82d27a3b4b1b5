/*
 * Identifies the device behind a request and checks where a write comes from. The cookie's token
 * is hashed and compared with the hashes in the device table; authenticate_device also stamps the
 * match and returns a copy, while is_paired_device only answers yes or no. check_same_origin looks
 * at headers alone and needs no lock.
 */
#include "lan_share/devices/device_auth.hpp"

#include "core/text_format.hpp"
#include "lan_share/share_state.hpp"
#include "lan_share/devices/tokens.hpp"

#include <boost/beast/http/field.hpp>

#include <mutex>

namespace yeru::lan_share {

namespace http = boost::beast::http;

std::optional<std::string> read_device_cookie(const ShareRequest& request) {
  const auto header = request.find(http::field::cookie);
  if (header == request.end() || !is_visible_header_text(header->value())) return std::nullopt;
  std::string_view rest = header->value();
  for (;;) {
    const auto end = rest.find(';');
    // For the last cookie end is npos, and substr then takes all that remains.
    const std::string_view cookie = trim_blanks(rest.substr(0, end));
    const auto equals = cookie.find('=');
    if (equals != std::string_view::npos && trim_blanks(cookie.substr(0, equals)) == device_cookie_name) {
      // The first match wins, and only the first "=" splits: "a=1; yeru_lan=x=y" gives "x=y".
      return std::string(trim_blanks(cookie.substr(equals + 1)));
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return std::nullopt;
}

Result<DeviceRecord, ApiError> authenticate_device(ShareState& share, const ShareRequest& request) {
  const auto cookie = read_device_cookie(request);
  if (!cookie) return ApiError{"请重新扫码连接", 401};
  const std::string token_hash = hash_token(*cookie);  // before the lock: hashing is the slow part
  const std::uint64_t now = share.clock->now_ms();
  std::lock_guard lock(share.devices.mutex);
  // The table is keyed by device id, not by token, so finding a hash means going through the
  // records.
  for (auto& [id, record] : share.devices.value) {
    if (record.token_hash == token_hash) {
      record.last_seen = now;
      // The copy is made before the lock is released, so the caller can use it without holding the
      // mutex.
      return record;
    }
  }
  return ApiError{"设备已失效，请重新扫码", 401};
}

bool is_paired_device(ShareState& share, const ShareRequest& request) {
  const auto cookie = read_device_cookie(request);
  if (!cookie) return false;
  const std::string token_hash = hash_token(*cookie);
  std::lock_guard lock(share.devices.mutex);
  for (const auto& [id, record] : share.devices.value) {
    if (record.token_hash == token_hash) return true;
  }
  return false;
}

bool check_same_origin(const ShareState& share, const ShareRequest& request) {
  const auto marker = request.find("x-yeru-request");
  // A browser script on another origin cannot send this custom header without a CORS preflight, so
  // a plain cross-site form post fails here.
  if (marker == request.end() || marker->value() != "1") return false;
  const auto origin = request.find(http::field::origin);
  // A request without an Origin header rests on the marker alone.
  if (origin == request.end()) return true;
  return is_visible_header_text(origin->value()) &&
         origin->value() == format_text("http://{}:{}", share.lan_ip.to_string(), share.port);
}

}  // namespace yeru::lan_share
