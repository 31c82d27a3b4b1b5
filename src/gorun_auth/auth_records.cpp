/*
 * Converts sign-in records between JSON and their structs. Reading goes through the strict field
 * readers and stops at the first bad field, so a caller gets a whole record or an error. Writing
 * puts absent values down as null, which the optional readers take back as none, so a stored
 * record survives the round trip.
 */
#include "gorun_auth/auth_records.hpp"

#include "gorun_auth/detail/json_fields.hpp"

#include <map>

namespace yeru::gorun_auth {

using namespace detail;

namespace {

// Objects with their keys in byte order, at every depth.
Json with_sorted_keys(const Json& value) {
  // Arrays keep their order; only objects inside them are sorted.
  if (value.is_array()) {
    Json items = Json::array();
    for (const auto& item : value) items.push_back(with_sorted_keys(item));
    return items;
  }
  if (!value.is_object()) return value;
  // std::string compares as unsigned bytes, which is the order wanted.
  std::map<std::string, const Json*> sorted;
  // The map points into `value`, which outlives it, so members are not copied before the
  // recursion.
  for (const auto& [key, member] : value.items()) sorted.emplace(key, &member);
  Json object = Json::object();
  for (const auto& [key, member] : sorted) object[key] = with_sorted_keys(*member);
  return object;
}

// Keeps the key in the output when there is no value.
template <class T>
Json or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

Result<std::optional<std::string>> optional_refresh_token(const Json& object) {
  return optional_string(object, "refresh_token");
}

}  // namespace

Result<GorunUser> read_user(const Json& value) {
  TRY(require_object(value, "GorunUser"));
  GorunUser user;
  user.sub = TRY(required_string(value, "sub"));
  user.name = TRY(optional_string(value, "name"));
  user.email = TRY(optional_string(value, "email"));
  user.yeru = TRY(optional_bool(value, "yeru"));
  user.ai_token = TRY(optional_string(value, "ai_token"));
  // Taken whatever its kind, so an odd quota cannot fail the sign-in.
  if (const auto quota = value.find("ai_quota"); quota != value.end()) user.ai_quota = *quota;
  user.goods = TRY(optional_string_list(value, "goods"));
  return user;
}

Result<GorunUser> read_user_document(std::string_view text) { return read_user(TRY(read_document(text))); }

Result<StoredAuth> parse_stored_auth(std::string_view content) {
  const Json document = TRY(read_document(content));
  TRY(require_object(document, "StoredAuth"));
  StoredAuth auth;
  auth.access_token = TRY(required_string(document, "access_token"));
  auth.refresh_token = TRY(optional_refresh_token(document));
  // Must be a whole number: 1700000000 is read, 1700000000.0 fails the record.
  auth.expires_at = TRY(required_int64(document, "expires_at"));
  const auto user = document.find("user");
  // Worded like the field readers' own failure for a missing member.
  if (user == document.end()) return Error{"missing field `user`"};
  auth.user = TRY(read_user(*user));
  return auth;
}

Json write_user_json(const GorunUser& user) {
  Json object = Json::object();
  object["sub"] = user.sub;
  object["name"] = or_null(user.name);
  object["email"] = or_null(user.email);
  object["yeru"] = or_null(user.yeru);
  object["ai_token"] = or_null(user.ai_token);
  // Sorted so that equal quotas give equal text: {"b":1,"a":2} is written as {"a":2,"b":1}.
  object["ai_quota"] = with_sorted_keys(user.ai_quota);
  object["goods"] = or_null(user.goods);
  return object;
}

std::string write_stored_auth_json(const StoredAuth& auth) {
  Json object = Json::object();
  object["access_token"] = auth.access_token;
  object["refresh_token"] = or_null(auth.refresh_token);
  object["expires_at"] = auth.expires_at;
  object["user"] = write_user_json(auth.user);
  return dump_json(object);
}

AuthStatus signed_in_status(const StoredAuth& auth) {
  return AuthStatus{.signed_in = true, .user = auth.user, .expires_at = auth.expires_at, .reason = std::nullopt};
}

// Without a reason the status means simply not signed in, with no failure to show.
AuthStatus signed_out_status(std::optional<std::string_view> reason) {
  AuthStatus status;
  if (reason) status.reason = std::string(*reason);
  return status;
}

// The access and refresh tokens are not part of AuthStatus and so stay out of this answer; the
// user's ai_token is in it.
Json auth_status_json(const AuthStatus& status) {
  Json object = Json::object();
  object["signed_in"] = status.signed_in;
  object["user"] = status.user ? write_user_json(*status.user) : Json(nullptr);
  object["expires_at"] = or_null(status.expires_at);
  object["reason"] = or_null(status.reason);
  return object;
}

}  // namespace yeru::gorun_auth
