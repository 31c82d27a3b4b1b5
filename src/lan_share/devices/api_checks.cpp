/*
 * Admits or refuses a request before its handler acts, with an ApiError as the refusal. Readers
 * pass through admit_reader, and the entry variants then resolve or open the path; writers pass
 * through admit_writer, which the two head variants call while dropping the device.
 */
#include "lan_share/devices/api_checks.hpp"

#include "lan_share/devices/device_auth.hpp"
#include "lan_share/workspace_access/path_rules.hpp"
#include "lan_share/share_state.hpp"

namespace yeru::lan_share {

namespace {

ApiError host_locked_error() { return ApiError{"主机已锁定", 423}; }

}  // namespace

Result<DeviceRecord, ApiError> admit_reader(ShareState& share, const ShareRequest& request) {
  // Returning here also leaves the device's last-seen time untouched, since authenticate_device is
  // what stamps it.
  if (share.host_locked.load()) return host_locked_error();
  return authenticate_device(share, request);
}

Result<std::filesystem::path, ApiError> admit_reader_to_entry(ShareState& share, const ShareRequest& request,
                                                              std::string_view client_path) {
  // TRY returns the refusal at once, so an unauthenticated request learns nothing about whether
  // the path exists.
  TRY(admit_reader(share, request));
  return resolve_existing_path(share, client_path);
}

Result<OpenedEntry, ApiError> admit_reader_to_open_entry(ShareState& share, const ShareRequest& request,
                                                         std::string_view client_path) {
  TRY(admit_reader(share, request));
  return open_existing_entry(share, client_path);
}

Result<DeviceRecord, ApiError> admit_writer(ShareState& share, const ShareRequest& request,
                                            HostLockCheck host_lock) {
  if (host_lock == HostLockCheck::applies && share.host_locked.load()) return host_locked_error();
  DeviceRecord device = TRY(authenticate_device(share, request));
  // The record is a copy taken under the devices lock, so a permission changed after that does not
  // affect this request. A writer refused here has already been stamped as seen.
  if (device.permission != write_permission) return ApiError{"该设备是只读权限", 403};
  if (!check_same_origin(share, request)) return ApiError{"跨站请求被拒绝", 403};
  return device;
}

ApiStatus admit_writer_head(ShareState& share, const ShareRequest& request) {
  TRY(admit_writer(share, request, HostLockCheck::applies));
  return {};
}

ApiStatus admit_writer_head_when_locked(ShareState& share, const ShareRequest& request) {
  TRY(admit_writer(share, request, HostLockCheck::skipped));
  return {};
}

}  // namespace yeru::lan_share
