#pragma once
// The host's answer to a pair request.

#include "core/result.hpp"

#include <optional>
#include <string>

namespace yeru::lan_share {

struct ShareState;

// Denying forgets the request. Allowing adds a device (permission "write" only when asked
// for exactly that) under the request's label and address and hands its token to the
// browser's next status poll. Answers whether the registry changed, in which case the caller
// saves it and tells the host's windows. Refuses with "最多同时保留 8 台设备" while 8 devices
// are paired and "配对请求已过期" when the request is gone.
Result<bool> decide_pair_request(ShareState& share, const std::string& request_id, bool allow,
                                 const std::optional<std::string>& permission);

}  // namespace yeru::lan_share
