/*
 * Serves the three routes by which a browser takes, renews and releases the edit lock on a path.
 * Each goes through lock_route, which reads the JSON body and then runs the route's own work. That
 * work admits the device as a writer first, and the lock is then handled under the key made from
 * the path and the id of that device.
 */
#include "lan_share/lock_routes.hpp"

#include "lan_share/api_checks.hpp"
#include "lan_share/edit_locks.hpp"
#include "lan_share/path_rules.hpp"
#include "lan_share/request_input.hpp"

namespace yeru::lan_share {

namespace {

struct LockBody {
  static constexpr std::string_view record_name = "LockBody";
  static constexpr std::size_t field_count = 1;

  std::string path;

  static Result<LockBody> from_record(const RecordFields& fields) {
    auto path = fields.get<std::string>(0, "path");
    if (!path) return std::move(path).take_error();
    return LockBody{std::move(*path)};
  }
};

// Keys in byte order, as the lock answers are plain maps.
Json lock_granted() {
  Json answer = Json::object();
  answer["expiresIn"] = edit_lock_lifetime.count();
  answer["ok"] = true;
  return answer;
}

// An empty optional means that the lock was given; a refusal passes through unchanged.
ApiResult<Json> granted_or(const std::optional<ApiError>& refused) {
  if (refused) return *refused;
  return lock_granted();
}

ApiResult<Json> take(const RequestContext& context, const LockBody& body) {
  auto device = admit_writer(context.inner, context.request, HostLockCheck::applies);
  // std::get_if answers null when the variant holds the device, so the std::get further down can't
  // throw.
  if (const auto* refused = std::get_if<ApiError>(&device)) return *refused;
  // Only the check counts: the lock is on the path, whatever entry it resolves to.
  auto entry = resolve_existing_path(context.inner, body.path);
  if (const auto* refused = std::get_if<ApiError>(&entry)) return *refused;
  const auto key = edit_lock_key(body.path);  // the path rules accepted it, so it has a key
  return granted_or(take_edit_lock(context.inner, *key, std::get<DeviceRecord>(device).id));
}

// Unlike take, this doesn't resolve the path, so the entry need not exist any more for its lock to
// be renewed.
ApiResult<Json> renew(const RequestContext& context, const LockBody& body) {
  auto device = admit_writer(context.inner, context.request, HostLockCheck::applies);
  if (const auto* refused = std::get_if<ApiError>(&device)) return *refused;
  const auto key = edit_lock_key(body.path);
  if (!key) return ApiError{"编辑锁已过期", 409};  // no lock is ever held on such a path
  return granted_or(renew_edit_lock(context.inner, *key, std::get<DeviceRecord>(device).id));
}

ApiResult<Json> release(const RequestContext& context, const LockBody& body) {
  // The host-lock check is skipped so that a device can still give its lock back while the host is
  // locked.
  auto device = admit_writer(context.inner, context.request, HostLockCheck::skipped);
  if (const auto* refused = std::get_if<ApiError>(&device)) return *refused;
  // A path without a key has nothing to release and still gets ok, so a browser may send a release
  // without knowing whether it holds a lock.
  if (const auto key = edit_lock_key(body.path)) {
    release_edit_lock(context.inner, *key, std::get<DeviceRecord>(device).id);
  }
  return Json{{"ok", true}};
}

// Work is a template argument, so each route gets its own instance. The body is read before Work
// runs: a malformed one is rejected before the device is looked at.
template <ApiResult<Json> (*Work)(const RequestContext&, const LockBody&)>
ShareReply lock_route(const RequestContext& context) {
  auto body = read_record_body<LockBody>(context.request);
  if (auto* rejection = std::get_if<ShareResponse>(&body)) return std::move(*rejection);
  return api_response(Work(context, std::get<LockBody>(body)));
}

}  // namespace

ShareReply api_locks(const RequestContext& context) { return lock_route<&take>(context); }
ShareReply api_locks_renew(const RequestContext& context) { return lock_route<&renew>(context); }
ShareReply api_locks_release(const RequestContext& context) { return lock_route<&release>(context); }

}  // namespace yeru::lan_share
