#pragma once
// The host's changes to the paired devices of a running share. Each takes one table lock at
// a time for the change alone; the caller saves the registry and tells the windows after.

#include "core/result.hpp"

#include <string>

namespace yeru::lan_share {

struct ShareState;

// Sets the device's permission ("write" only for exactly that text, otherwise "read").
// "设备不存在" when no device has the id.
Status set_device_permission(ShareState& share, const std::string& device_id, const std::string& permission);

// Forgets the device, if there is one with the id. Its edit locks stay until they expire.
void revoke_device(ShareState& share, const std::string& device_id);

// Forgets every device and drops every edit lock.
void revoke_all_devices(ShareState& share);

}  // namespace yeru::lan_share
