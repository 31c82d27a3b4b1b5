/*
 * Changes the in-memory device table of a running share under its mutex. Because authentication
 * searches the same table, a removed device is refused from its next request on.
 */
#include "lan_share/devices/device_admin.hpp"

#include "lan_share/workspace_access/edit_locks.hpp"
#include "lan_share/share_state.hpp"

#include <mutex>

namespace yeru::lan_share {

Status set_device_permission(ShareState& share, const std::string& device_id, const std::string& permission) {
  const std::string reduced = reduce_permission(permission);
  std::lock_guard lock(share.devices.mutex);
  const auto device = share.devices.value.find(device_id);
  if (device == share.devices.value.end()) return Error{"设备不存在"};
  device->second.permission = reduced;
  return ok_status();
}

void revoke_device(ShareState& share, const std::string& device_id) {
  std::lock_guard lock(share.devices.mutex);
  // Erasing by key does nothing when the id is unknown.
  share.devices.value.erase(device_id);
}

void revoke_all_devices(ShareState& share) {
  {
    std::lock_guard lock(share.devices.mutex);
    share.devices.value.clear();
  }
  // Called after the block above has released the devices mutex, so the two are never nested here.
  clear_edit_locks(share);
}

}  // namespace yeru::lan_share
