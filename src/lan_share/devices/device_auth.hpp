#pragma once
// Who is asking: the device cookie, the paired device it belongs to, and the same-origin
// check of the write routes.

#include "lan_share/http/api_answer.hpp"
#include "lan_share/devices/device_record.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace yeru::lan_share {

struct ShareState;

inline constexpr std::string_view device_cookie_name = "yeru_lan";

// The value of the "yeru_lan" cookie in the first Cookie header (trimmed, possibly empty);
// none when that header is missing, not readable text or has no such cookie.
std::optional<std::string> read_device_cookie(const ShareRequest& request);

// The paired device whose token the cookie carries, as a copy, with its last-seen time
// stamped in memory. 401 "请重新扫码连接" without a cookie, 401 "设备已失效，请重新扫码"
// when no device has that token. Takes the `devices` lock briefly; any thread.
Result<DeviceRecord, ApiError> authenticate_device(ShareState& share, const ShareRequest& request);

// Whether the cookie belongs to a paired device; nothing is stamped. Takes the `devices`
// lock briefly; any thread.
bool is_paired_device(ShareState& share, const ShareRequest& request);

// True when the first "x-yeru-request" header is exactly "1" and an Origin header, if any,
// is exactly "http://{lan_ip}:{port}".
bool check_same_origin(const ShareState& share, const ShareRequest& request);

}  // namespace yeru::lan_share
