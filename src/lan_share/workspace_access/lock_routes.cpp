#include "lan_share/workspace_access/lock_routes.hpp"

#include "lan_share/devices/api_checks.hpp"
#include "lan_share/workspace_access/edit_locks.hpp"
#include "lan_share/workspace_access/confined_open.hpp"
#include "lan_share/workspace_access/path_rules.hpp"
#include "lan_share/http/request_input.hpp"

#include <optional>
#include <string>

namespace yeru::lan_share {

namespace {

struct LockBody {
  static constexpr std::string_view record_name = "LockBody";
  static constexpr std::size_t field_count = 1;

  std::string path;

  static Result<LockBody> from_record(const RecordFields& fields) {
    return LockBody{TRY(fields.get<std::string>(0, "path"))};
  }
};

// The key a lock on the path was taken under: the file it reaches now, or, for a file gone
// since, the path as written (which was the file's own path unless a link led to it).
std::optional<std::string> held_lock_key(const ShareState& share, std::string_view client_path) {
  if (auto resolved = resolved_relative_path(share, client_path)) return std::move(resolved).value();
  return edit_lock_key(client_path);
}

// Keys in byte order, as the lock answers are plain maps.
Json lock_granted() {
  Json answer = Json::object();
  answer["expiresIn"] = edit_lock_lifetime.count();
  answer["ok"] = true;
  return answer;
}

Result<Json, ApiError> take(const RequestContext& context, const LockBody& body) {
  const DeviceRecord device = TRY(admit_writer(context.share, context.request, HostLockCheck::applies));
  // The lock is on the file the path reaches, whatever spelling or link reached it.
  const std::string key = TRY(resolved_relative_path(context.share, body.path));
  TRY(take_edit_lock(context.share, key, device.id));
  return lock_granted();
}

Result<Json, ApiError> renew(const RequestContext& context, const LockBody& body) {
  const DeviceRecord device = TRY(admit_writer(context.share, context.request, HostLockCheck::applies));
  const auto key = held_lock_key(context.share, body.path);
  if (!key) return ApiError{"编辑锁已过期", 409};  // no lock is ever held on such a path
  TRY(renew_edit_lock(context.share, *key, device.id));
  return lock_granted();
}

Result<Json, ApiError> release(const RequestContext& context, const LockBody& body) {
  const DeviceRecord device = TRY(admit_writer(context.share, context.request, HostLockCheck::skipped));
  if (const auto key = held_lock_key(context.share, body.path)) release_edit_lock(context.share, *key, device.id);
  return Json{{"ok", true}};
}

template <Result<Json, ApiError> (*Work)(const RequestContext&, const LockBody&)>
RouteResult lock_route(const RequestContext& context) {
  const LockBody body = TRY(read_record_body<LockBody>(context.request));
  return api_reply(Work(context, body));
}

}  // namespace

RouteResult api_locks(const RequestContext& context) { return lock_route<&take>(context); }
RouteResult api_locks_renew(const RequestContext& context) { return lock_route<&renew>(context); }
RouteResult api_locks_release(const RequestContext& context) { return lock_route<&release>(context); }

}  // namespace yeru::lan_share
