#pragma once
// The token endpoint's answer and the expiry rules of a sign-in: when a new access token
// counts as expired, worked out in saturating 64-bit arithmetic so that no lifetime the
// service sends can overflow.

#include "core/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace yeru::gorun_auth {

struct TokenResponse {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::int64_t expires_in = 0;  // 0 when absent
};

// The body of a successful token answer; a null or fractional expires_in, a missing
// access_token or a key given twice make it unreadable. The failure never quotes a value.
Result<TokenResponse> read_token_response(std::string_view body);

// The `exp` claim of an access token that is a JSON Web Token: the payload between the first
// and the second ".", base64url without padding, a JSON object whose `exp` is an integer that
// fits 64 signed bits. None for anything else.
std::optional<std::int64_t> jwt_exp_claim(std::string_view access_token);

// a + b, held at the ends of the 64-bit range instead of overflowing.
std::int64_t saturating_add(std::int64_t a, std::int64_t b);
// The clock's seconds as a signed number (held at the largest one).
std::int64_t signed_seconds(std::uint64_t unix_secs);

// After a code exchange: now + expires_in for a positive lifetime, else the token's own exp
// claim (even one in the past), else now + 3600.
std::int64_t exchange_expiry(std::int64_t now, const TokenResponse& token);
// After a refresh: now + expires_in, but never less than 60 seconds from now.
std::int64_t refresh_expiry(std::int64_t now, const TokenResponse& token);

}  // namespace yeru::gorun_auth
