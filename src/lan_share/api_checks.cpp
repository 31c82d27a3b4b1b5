/*
 * Decides whether a request may go on to a read or write handler, returning either the wanted
 * value or the ApiError to answer with. The reader variants build on admit_reader and touch the
 * path only once it has let the request through.
 */
#include "lan_share/api_checks.hpp"

#include "lan_share/device_auth.hpp"
#include "lan_share/path_rules.hpp"
#include "lan_share/share_inner.hpp"

namespace yeru::lan_share {

namespace {

ApiError host_locked_error() { return ApiError{"主机已锁定", 423}; }

}  // namespace

ApiResult<DeviceRecord> admit_reader(LanShareInner& inner, const ShareRequest& request) {
  // Tested before the device, so a locked host answers 423 even to a request that would fail
  // authentication.
  if (inner.host_locked.load()) return host_locked_error();
  return authenticate_device(inner, request);
}

ApiResult<std::filesystem::path> admit_reader_to_entry(LanShareInner& inner, const ShareRequest& request,
                                                       std::string_view client_path) {
  auto device = admit_reader(inner, request);
  // The error is copied out because the two ApiResult types are different variants and one cannot
  // be returned as the other.
  if (const auto* refused = std::get_if<ApiError>(&device)) return *refused;
  return resolve_existing_path(inner, client_path);
}

ApiResult<OpenedEntry> admit_reader_to_open_entry(LanShareInner& inner, const ShareRequest& request,
                                                  std::string_view client_path) {
  auto device = admit_reader(inner, request);
  if (const auto* refused = std::get_if<ApiError>(&device)) return *refused;
  return open_existing_entry(inner, client_path);
}

ApiResult<DeviceRecord> admit_writer(LanShareInner& inner, const ShareRequest& request, HostLockCheck host_lock) {
  // With HostLockCheck::skipped the lock is not consulted, but the device, permission and origin
  // checks still run.
  if (host_lock == HostLockCheck::applies && inner.host_locked.load()) return host_locked_error();
  auto device = authenticate_device(inner, request);
  if (const auto* refused = std::get_if<ApiError>(&device)) return *refused;
  if (std::get<DeviceRecord>(device).permission != write_permission) return ApiError{"该设备是只读权限", 403};
  if (!check_same_origin(inner, request)) return ApiError{"跨站请求被拒绝", 403};
  return device;
}

}  // namespace yeru::lan_share
