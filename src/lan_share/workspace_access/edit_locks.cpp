/*
 * Holds the rules for which device may edit which file, on one table guarded by one mutex. Taking
 * a lock and checking one before a write go through live_lock, which purges expired entries first;
 * renewing and releasing look at the table as it stands. The mutex is held from lookup to update,
 * so two devices cannot both find a key free and take it.
 */
#include "lan_share/workspace_access/edit_locks.hpp"

#include "lan_share/workspace_access/path_rules.hpp"
#include "lan_share/share_state.hpp"

#include <mutex>

namespace yeru::lan_share {

namespace {

ApiError held_by_other_error() { return ApiError{"另一台设备正在编辑", 409}; }

using LockTable = std::map<std::string, EditLock>;

// Drops the expired locks; the live lock on the key, or null. The caller holds the table's
// lock.
const EditLock* live_lock(LockTable& table, SteadyTime now, const std::string& key) {
  // Expiry is inclusive: a lock taken at second 0 is live at 119 and gone at 120. The pointer
  // returned below is good only until its entry is erased or the mutex is released.
  std::erase_if(table, [now](const auto& entry) { return now >= entry.second.expires_at; });
  const auto held = table.find(key);
  return held == table.end() ? nullptr : &held->second;
}

}  // namespace

std::optional<std::string> edit_lock_key(std::string_view client_path) {
  const auto relative = sanitize_relative_path(client_path);
  if (!relative) return std::nullopt;
  return relative->generic_string();
}

ApiStatus take_edit_lock(ShareState& share, const std::string& key, const std::string& device_id) {
  const SteadyTime now = share.clock->steady_now();
  std::lock_guard lock(share.edit_locks.mutex);
  LockTable& table = share.edit_locks.value;
  const EditLock* held = live_lock(table, now, key);
  // The holder itself passes, so taking a lock again simply restarts its 120 s.
  if (held != nullptr && held->device_id != device_id) return held_by_other_error();
  table.insert_or_assign(key, EditLock{device_id, now + edit_lock_lifetime});
  return {};
}

ApiStatus renew_edit_lock(ShareState& share, const std::string& key, const std::string& device_id) {
  const SteadyTime now = share.clock->steady_now();
  std::lock_guard lock(share.edit_locks.mutex);
  // A plain find instead of live_lock, because purging would drop the very lock a late renewal may
  // revive: taken at second 0 and renewed at 130 with no purge between, it runs to 250.
  const auto held = share.edit_locks.value.find(key);
  if (held == share.edit_locks.value.end()) return ApiError{"编辑锁已过期", 409};
  if (held->second.device_id != device_id) return held_by_other_error();
  held->second.expires_at = now + edit_lock_lifetime;
  return {};
}

void release_edit_lock(ShareState& share, const std::string& key, const std::string& device_id) {
  std::lock_guard lock(share.edit_locks.mutex);
  const auto held = share.edit_locks.value.find(key);
  // The holder check keeps a late release from removing a lock that another device took after the
  // first one expired.
  if (held != share.edit_locks.value.end() && held->second.device_id == device_id) share.edit_locks.value.erase(held);
}

ApiStatus check_write_lock(ShareState& share, const std::string& key, const std::string& device_id) {
  const SteadyTime now = share.clock->steady_now();
  std::lock_guard lock(share.edit_locks.mutex);
  const EditLock* held = live_lock(share.edit_locks.value, now, key);
  // An expired lock was purged just above, so its former holder gets this answer too.
  if (held == nullptr) return ApiError{"请先取得编辑锁", 409};
  if (held->device_id != device_id) return held_by_other_error();
  return {};
}

void clear_edit_locks(ShareState& share) {
  std::lock_guard lock(share.edit_locks.mutex);
  share.edit_locks.value.clear();
}

}  // namespace yeru::lan_share
