#include "lan_share/devices/device_admin.hpp"

#include "lan_share/workspace_access/edit_locks.hpp"
#include "lan_share/share_state.hpp"

#include <mutex>

namespace yeru::lan_share {

Status set_device_permission(ShareState& inner, const std::string& device_id, const std::string& permission) {
  const std::string reduced = reduce_permission(permission);
  std::lock_guard lock(inner.devices.mutex);
  const auto device = inner.devices.value.find(device_id);
  if (device == inner.devices.value.end()) return Error{"设备不存在"};
  device->second.permission = reduced;
  return ok_status();
}

void revoke_device(ShareState& inner, const std::string& device_id) {
  std::lock_guard lock(inner.devices.mutex);
  inner.devices.value.erase(device_id);
}

void revoke_all_devices(ShareState& inner) {
  {
    std::lock_guard lock(inner.devices.mutex);
    inner.devices.value.clear();
  }
  clear_edit_locks(inner);
}

}  // namespace yeru::lan_share
