#pragma once
// The checks in front of the API's handlers, always in this order, so that a request failing
// several of them always gets the same answer: host lock (423 "主机已锁定"), device (401),
// write permission (403 "该设备是只读权限"), same origin (403 "跨站请求被拒绝"). The path
// rules and the route's own checks follow in the handlers.

#include "lan_share/http/api_answer.hpp"
#include "lan_share/devices/device_record.hpp"
#include "lan_share/workspace_access/share_files.hpp"

#include <filesystem>
#include <string_view>

namespace yeru::lan_share {

struct ShareState;

enum class HostLockCheck { applies, skipped };

// A reading route: the host lock, then the device. Takes the `devices` lock briefly.
Result<DeviceRecord, ApiError> admit_reader(ShareState& share, const ShareRequest& request);

// A reading route on an existing entry: admit_reader, then the path rules; the entry's
// canonical path. Touches the file system.
Result<std::filesystem::path, ApiError> admit_reader_to_entry(ShareState& share, const ShareRequest& request,
                                                              std::string_view client_path);

// The same, with the entry opened for reading (path_rules.hpp, open_existing_entry).
Result<OpenedEntry, ApiError> admit_reader_to_open_entry(ShareState& share, const ShareRequest& request,
                                                         std::string_view client_path);

// A writing route: the host lock (unless skipped), the device, its write permission and the
// same-origin marker.
Result<DeviceRecord, ApiError> admit_writer(ShareState& share, const ShareRequest& request,
                                            HostLockCheck host_lock);

// admit_writer on the header alone, before the body is read; the host lock applies or not.
ApiStatus admit_writer_head(ShareState& share, const ShareRequest& request);
ApiStatus admit_writer_head_when_locked(ShareState& share, const ShareRequest& request);

}  // namespace yeru::lan_share
