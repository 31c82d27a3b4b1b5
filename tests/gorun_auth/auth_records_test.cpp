#include "gorun_auth/auth_records.hpp"
#include "gorun_auth/token_response.hpp"

#include "core/crypto.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace yeru::gorun_auth {
namespace {

constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t int64_min = std::numeric_limits<std::int64_t>::min();

const std::string full_user =
    R"({"sub":"u","name":"Ada","email":null,"yeru":true,"ai_token":"t","ai_quota":{"b":1,"a":{"z":[{"y":1,"x":2}],"Z":0}},"goods":["pro"]})";

TEST(StoredAuthReading, ReadableFilesAndWhatIsWrittenBack) {
  struct Case {
    std::string content;
    const char* written;
  };
  const Case cases[] = {
      // fields in another order, white space around, extra keys in the record and the profile dropped
      {" \n{\"user\":{\"sub\":\"u\",\"extra\":1},\"expires_at\":5,\"extra\":[1],\"access_token\":\"a\"}\t",
       R"({"access_token":"a","refresh_token":null,"expires_at":5,"user":{"sub":"u","name":null,"email":null,"yeru":null,"ai_token":null,"ai_quota":null,"goods":null}})"},
      // negative and the largest expiry; a refresh token
      {R"({"access_token":"a","refresh_token":"r","expires_at":-9223372036854775808,"user":{"sub":"u"}})",
       R"({"access_token":"a","refresh_token":"r","expires_at":-9223372036854775808,"user":{"sub":"u","name":null,"email":null,"yeru":null,"ai_token":null,"ai_quota":null,"goods":null}})"},
      {R"({"access_token":"a","refresh_token":null,"expires_at":9223372036854775807,"user":{"sub":"u","goods":null}})",
       R"({"access_token":"a","refresh_token":null,"expires_at":9223372036854775807,"user":{"sub":"u","name":null,"email":null,"yeru":null,"ai_token":null,"ai_quota":null,"goods":null}})"},
      // every profile field; objects inside ai_quota in byte order at every depth ("Z" before "a")
      {R"({"access_token":"a","expires_at":1,"user":)" + full_user + "}", nullptr},
  };
  for (const auto& c : cases) {
    const auto auth = parse_stored_auth(c.content);
    ASSERT_TRUE(auth) << c.content << ": " << auth.error();
    if (c.written != nullptr) {
      EXPECT_EQ(write_stored_auth_json(*auth), c.written);
    }
  }
  const auto full = parse_stored_auth(R"({"access_token":"a","expires_at":1,"user":)" + full_user + "}");
  EXPECT_EQ(dump_json(write_user_json(full->user)),
            R"({"sub":"u","name":"Ada","email":null,"yeru":true,"ai_token":"t","ai_quota":{"a":{"Z":0,"z":[{"x":2,"y":1}]},"b":1},"goods":["pro"]})");
}

TEST(StoredAuthReading, DamagedFiles) {
  const std::string cases[] = {
      "",                                                                 // empty
      "{}",                                                               // nothing required
      "not json",                                                         //
      "[]",                                                               // another type
      R"({"access_token":"a","expires_at":1,"user":{"sub":"u"}} x)",      // text after the value
      R"({"access_token":"a","expires_at":1,"user":{"sub":"u"}}{})",      // a second value
      R"({"access_token":"a","access_token":"b","expires_at":1,"user":{"sub":"u"}})",  // repeated key
      R"({"access_token":"a","expires_at":1,"user":{"sub":"u","sub":"v"}})",            // repeated in the profile
      R"({"access_token":1,"expires_at":1,"user":{"sub":"u"}})",          // token not a string
      R"({"access_token":"a","expires_at":1.0,"user":{"sub":"u"}})",      // fractional expiry
      R"({"access_token":"a","expires_at":"1","user":{"sub":"u"}})",      // expiry as text
      R"({"access_token":"a","expires_at":9223372036854775808,"user":{"sub":"u"}})",  // over 64 signed bits
      R"({"access_token":"a","expires_at":null,"user":{"sub":"u"}})",     // required expiry null
      R"({"access_token":"a","refresh_token":5,"expires_at":1,"user":{"sub":"u"}})",  // refresh token a number
      R"({"access_token":"a","expires_at":1})",                           // no profile
      R"({"access_token":"a","expires_at":1,"user":{"name":"n"}})",       // profile without sub
      R"({"access_token":"a","expires_at":1,"user":{"sub":"u","yeru":"yes"}})",      // flag not boolean
      R"({"access_token":"a","expires_at":1,"user":{"sub":"u","goods":["a",1]}})",   // goods not strings
      R"({"access_token":"a","expires_at":1,"user":{"sub":"u","email":{}}})",        // email an object
  };
  for (const auto& content : cases) EXPECT_FALSE(parse_stored_auth(content)) << content;
}

TEST(StoredAuthReading, FailureTextsNameTheFieldButNeverTheValue) {
  const auto wrong_type = parse_stored_auth(R"({"access_token":"a","refresh_token":["SECRET-R"],"expires_at":1,"user":{"sub":"u"}})");
  ASSERT_FALSE(wrong_type);
  EXPECT_EQ(wrong_type.error(), "`refresh_token`: found an array, expected a string or null");
  const auto unreadable = parse_stored_auth(R"({"access_token":SECRET-TOKEN})");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().find("SECRET"), std::string::npos) << unreadable.error();
}

TEST(AuthStatusAnswer, TheThreeForms) {
  const auto auth = parse_stored_auth(R"({"access_token":"a","expires_at":42,"user":{"sub":"u","email":"e"}})");
  EXPECT_EQ(dump_json(auth_status_json(signed_in_status(*auth))),
            R"({"signed_in":true,"user":{"sub":"u","name":null,"email":"e","yeru":null,"ai_token":null,"ai_quota":null,"goods":null},"expires_at":42,"reason":null})");
  EXPECT_EQ(dump_json(auth_status_json(signed_out_status())),
            R"({"signed_in":false,"user":null,"expires_at":null,"reason":null})");
  EXPECT_EQ(dump_json(auth_status_json(signed_out_status(reason_expired))),
            R"({"signed_in":false,"user":null,"expires_at":null,"reason":"登录已过期"})");
}

TEST(TokenResponseReading, ReadableAndUnreadableAnswers) {
  const auto full = read_token_response(R"({"access_token":"a","refresh_token":"r","expires_in":-7,"scope":"x"})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->access_token, "a");
  EXPECT_EQ(full->refresh_token, "r");
  EXPECT_EQ(full->expires_in, -7);
  const auto bare = read_token_response(R"({"access_token":"a","refresh_token":null})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->refresh_token, std::nullopt);
  EXPECT_EQ(bare->expires_in, 0);  // absent reads as 0

  const std::string unreadable[] = {
      R"({"refresh_token":"r"})",                           // no access token
      R"({"access_token":"a","expires_in":null})",          // null lifetime
      R"({"access_token":"a","expires_in":1.5})",           // fractional lifetime
      R"({"access_token":"a","expires_in":"60"})",          // lifetime as text
      R"({"access_token":"a","expires_in":1e3})",           // exponent form is not an integer
      R"({"access_token":"a","access_token":"b"})",         // repeated key
      R"(["a"])",                                           // not an object
      "<html>",                                             //
  };
  for (const auto& body : unreadable) EXPECT_FALSE(read_token_response(body)) << body;
}

std::string jwt(const std::string& payload) { return "eyJhbGciOiJub25lIn0." + base64url_encode(payload) + ".sig"; }

TEST(JwtExpClaim, OnlyAWholeSigned64BitExp) {
  struct Case {
    std::string token;
    std::optional<std::int64_t> exp;
  };
  const Case cases[] = {
      {jwt(R"({"exp":1700000000,"sub":"u"})"), 1700000000},
      {jwt(R"({"exp":-5})"), -5},                                                  // negative values count
      {jwt(R"({"exp":9223372036854775807})"), int64_max},
      {"h." + base64url_encode(std::string(R"({"exp":12})")), 12},                 // no second dot: to the end
      {jwt(R"({"exp":9223372036854775808})"), std::nullopt},                       // too large
      {jwt(R"({"exp":1.5})"), std::nullopt},                                       // a fraction
      {jwt(R"({"exp":"12"})"), std::nullopt},                                      // a string
      {jwt(R"({"iat":1})"), std::nullopt},                                         // no exp
      {jwt("[1]"), std::nullopt},                                                  // not an object
      {jwt("not json"), std::nullopt},                                             //
      {"opaque-token", std::nullopt},                                              // no dot at all
      {"h." + base64url_encode(std::string(R"({"exp":1})")) + "=.s", std::nullopt},  // padding
      {"h.eyJleHAiOjF9Zz.s", std::nullopt},                                        // stray bits at the end
      {"h.e+J.s", std::nullopt},                                                   // outside the URL-safe alphabet
  };
  for (const auto& c : cases) EXPECT_EQ(jwt_exp_claim(c.token), c.exp) << c.token;
}

TEST(Expiry, ExchangeAndRefreshRulesSaturate) {
  const std::int64_t now = 1'800'000'000;
  struct Case {
    TokenResponse token;
    std::int64_t exchange;
    std::int64_t refresh;
  };
  const Case cases[] = {
      {{"opaque", {}, 7200}, now + 7200, now + 7200},
      {{"opaque", {}, 61}, now + 61, now + 61},
      {{"opaque", {}, 60}, now + 60, now + 60},
      {{"opaque", {}, 30}, now + 30, now + 60},                  // a refresh lives at least 60 s
      {{"opaque", {}, 1}, now + 1, now + 60},
      {{"opaque", {}, 0}, now + 3600, now + 60},                 // exchange: no claim, one hour
      {{"opaque", {}, -10}, now + 3600, now + 60},
      {{jwt(R"({"exp":100})"), {}, 0}, 100, now + 60},           // exchange: the claim even in the past
      {{jwt(R"({"exp":1.5})"), {}, 0}, now + 3600, now + 60},
      {{jwt(R"({"exp":100})"), {}, 5}, now + 5, now + 60},       // a lifetime wins over the claim
      {{"opaque", {}, int64_max}, int64_max, int64_max},         // held at the top, no overflow
  };
  for (const auto& c : cases) {
    EXPECT_EQ(exchange_expiry(now, c.token), c.exchange) << c.token.access_token << " " << c.token.expires_in;
    EXPECT_EQ(refresh_expiry(now, c.token), c.refresh) << c.token.access_token << " " << c.token.expires_in;
  }
  EXPECT_EQ(saturating_add(int64_min, -1), int64_min);
  EXPECT_EQ(saturating_add(int64_max, 1), int64_max);
  EXPECT_EQ(signed_seconds(std::numeric_limits<std::uint64_t>::max()), int64_max);
}

}  // namespace
}  // namespace yeru::gorun_auth
