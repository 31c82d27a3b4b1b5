/*
 * Settles a pair request with the host's answer. Denial erases the pending entry. Approval builds
 * a device record and then, with the devices and pending locks both held, leaves the plain token
 * in the request's approval and puts only its hash in the registry.
 */
#include "lan_share/devices/pair_decision.hpp"

#include "core/text_format.hpp"
#include "lan_share/share_state.hpp"
#include "lan_share/devices/tokens.hpp"

namespace yeru::lan_share {

namespace {

constexpr std::string_view new_device_name = "新设备";

}  // namespace

Result<bool> decide_pair_request(ShareState& share, const std::string& request_id, bool allow,
                                 const std::optional<std::string>& permission) {
  if (!allow) {
    std::lock_guard lock(share.pending.mutex);
    share.pending.value.erase(request_id);
    return false;
  }

  const std::string granted = reduce_permission(permission.value_or(std::string()));
  // Lock order: devices, then pending (the only nesting of the share's locks).
  std::lock_guard devices_lock(share.devices.mutex);
  // Checked before the request is touched, so this refusal leaves the request in place.
  if (share.devices.value.size() >= max_paired_devices) {
    return Error{format_text("最多同时保留 {} 台设备", max_paired_devices)};
  }
  const std::string token = new_token();
  DeviceRecord record;
  record.id = new_token();
  record.token_hash = hash_token(token);
  record.name = std::string(new_device_name);
  record.permission = granted;
  record.created_at = share.clock->now_ms();
  record.last_seen = record.created_at;

  std::lock_guard pending_lock(share.pending.mutex);
  const auto request = share.pending.value.find(request_id);
  if (request == share.pending.value.end()) return Error{"配对请求已过期"};
  record.name = request->second.name;
  record.ip = request->second.ip;
  request->second.approval = PairApproval{token, granted};
  // A copy, because the record, its id included, is moved from in the call that needs the key.
  const std::string id = record.id;
  share.devices.value.insert_or_assign(id, std::move(record));
  return true;
}

}  // namespace yeru::lan_share
