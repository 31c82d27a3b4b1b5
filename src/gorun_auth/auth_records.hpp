#pragma once
// The three records of sign-in: the account profile (GorunUser), the stored sign-in
// (StoredAuth, the content of the sign-in file) and the answer of the status commands
// (AuthStatus), with their strict readers and their writers. Fields are written in the
// order of the records below, which is part of the interface.

#include "core/json.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yeru::gorun_auth {

// The profile as the account service's userinfo endpoint gives it; carried to the page as it
// came (only `sub` is required), extra members dropped.
struct GorunUser {
  std::string sub;
  std::optional<std::string> name;
  std::optional<std::string> email;
  std::optional<bool> yeru;
  std::optional<std::string> ai_token;
  Json ai_quota = nullptr;  // any value; null when absent
  std::optional<std::vector<std::string>> goods;
};

struct StoredAuth {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::int64_t expires_at = 0;  // UNIX seconds at which the access token counts as expired
  GorunUser user;
};

struct AuthStatus {
  bool signed_in = false;
  std::optional<GorunUser> user;
  std::optional<std::int64_t> expires_at;
  std::optional<std::string> reason;
};

// The reasons a status gives for not being signed in.
inline constexpr std::string_view reason_damaged = "登录信息已损坏";
inline constexpr std::string_view reason_expired = "登录已过期";
inline constexpr std::string_view reason_refused = "登录已过期，请重新登录";

// A profile from a JSON value; the failure names the field, never a value.
Result<GorunUser> read_user(const Json& value);
// A profile from a whole document (the userinfo body).
Result<GorunUser> read_user_document(std::string_view text);

// The stored sign-in from the file's content with the seal removed; failure means the file
// is damaged.
Result<StoredAuth> parse_stored_auth(std::string_view content);
// Its compact JSON, fields in order, refresh_token null when there is none.
std::string write_stored_auth_json(const StoredAuth& auth);
// All seven keys in order, absent values as null; objects inside ai_quota with their keys in
// ascending byte order at every depth.
Json write_user_json(const GorunUser& user);

AuthStatus signed_in_status(const StoredAuth& auth);
AuthStatus signed_out_status(std::optional<std::string_view> reason = std::nullopt);
Json auth_status_json(const AuthStatus& status);

}  // namespace yeru::gorun_auth
