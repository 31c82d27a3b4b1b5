/*
 * Parses the token endpoint's answer and works out the moment a sign-in expires.
 * read_token_response fills a TokenResponse, and exchange_expiry or refresh_expiry then combines
 * it with the current time. The two rules differ: only an exchange looks inside the access token
 * for its exp claim, while a refresh applies a lower bound.
 */
#include "gorun_auth/token_response.hpp"

#include "core/crypto.hpp"
#include "core/json.hpp"
#include "gorun_auth/detail/json_fields.hpp"

#include <limits>

namespace yeru::gorun_auth {

using namespace detail;

namespace {

constexpr std::int64_t fallback_lifetime = 3600;
constexpr std::int64_t minimum_refreshed_lifetime = 60;

Result<std::int64_t> optional_lifetime(const Json& object) {
  const auto found = object.find("expires_in");
  // Zero stands for an absent lifetime: exchange_expiry then turns to the exp claim, and
  // refresh_expiry raises it to the minimum.
  if (found == object.end()) return std::int64_t{0};
  // null is refused too: the service either gives a whole number of seconds or nothing.
  return required_int64(object, "expires_in");
}

}  // namespace

Result<TokenResponse> read_token_response(std::string_view body) {
  const Json document = TRY(read_document(body));
  TRY(require_object(document, "TokenResponse"));
  TokenResponse token;
  token.access_token = TRY(required_string(document, "access_token"));
  token.refresh_token = TRY(optional_string(document, "refresh_token"));
  token.expires_in = TRY(optional_lifetime(document));
  return token;
}

std::optional<std::int64_t> jwt_exp_claim(std::string_view access_token) {
  const auto first_dot = access_token.find('.');
  if (first_dot == std::string_view::npos) return std::nullopt;
  auto payload = access_token.substr(first_dot + 1);
  // The second dot is optional, so for "a.b" the payload is "b", just as it is for "a.b.c".
  if (const auto second_dot = payload.find('.'); second_dot != std::string_view::npos) payload = payload.substr(0, second_dot);
  const auto decoded = base64url_decode(payload);
  if (!decoded) return std::nullopt;
  const auto claims = parse_json(std::string_view(reinterpret_cast<const char*>(decoded->data()), decoded->size()));
  if (!claims || !claims->is_object()) return std::nullopt;
  const auto exp = claims->find("exp");
  if (exp == claims->end()) return std::nullopt;
  return as_int64(*exp);
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    // A sum overflows only when both operands have the same sign, so the sign of b alone tells
    // which end was passed.
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return sum;
}

std::int64_t signed_seconds(std::uint64_t unix_secs) {
  constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // Clamped before the cast, since a larger unsigned value would turn negative.
  return static_cast<std::int64_t>(unix_secs > largest ? largest : unix_secs);
}

std::int64_t exchange_expiry(std::int64_t now, const TokenResponse& token) {
  if (token.expires_in >= 1) return saturating_add(now, token.expires_in);
  if (const auto exp = jwt_exp_claim(token.access_token)) return *exp;
  // With now at 1000, no lifetime and no readable exp claim, the result is 4600.
  return saturating_add(now, fallback_lifetime);
}

std::int64_t refresh_expiry(std::int64_t now, const TokenResponse& token) {
  // With now at 1000, a lifetime of 30, 0 or below gives 1060, and 90 gives 1090.
  return saturating_add(now, token.expires_in > minimum_refreshed_lifetime ? token.expires_in : minimum_refreshed_lifetime);
}

}  // namespace yeru::gorun_auth
