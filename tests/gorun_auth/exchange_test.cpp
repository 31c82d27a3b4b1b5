// gorun_oauth_exchange against the stand-in account service, with a real keyring.

#include "gorun_auth/support/sign_in_fixture.hpp"

#include "core/crypto.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <future>

namespace yeru::gorun_auth::testing {
namespace {

using yeru::testing::run_program;
using yeru::testing::ScriptedReply;

// Uses lstat so that a symbolic link would be reported as itself, not as its target. The mask
// drops the file type and keeps the permission, set-id and sticky bits. If lstat fails, the zeroed
// struct gives mode 0, which matches none of the expected modes.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// The payload alone varies; the header and signature parts are fixed text, as the tests need just
// the exp claim.
std::string jwt(const std::string& payload) { return "eyJhbGciOiJub25lIn0." + base64url_encode(payload) + ".sig"; }

TEST(CodeExchange, StoresASealedSignInThatStatusAnswersWithoutTheNetwork) {
  SignInFixture world;
  // A code and verifier with characters the form encoding must escape.
  const std::string verifier = "v3r1f13r-._~ +/=&%\xC3\xA9-0123456789abcdefghijklmnopqrstuvwxyz";
  const std::string code = "c/+ &=\xC3\xA9";
  // The service gets the challenge derived from the verifier, while the verifier itself is first
  // sent in the token request.
  world.service.issue_code(code, challenge_of(verifier), {});
  EXPECT_EQ(world.exchange(code, verifier), signed_in_answer(test_now + 7200));

  const auto requests = world.service.server().requests();
  // One token request and then one profile request, the latter carrying the access token that the
  // former returned.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/v1/oauth/token");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
  // In form encoding a space becomes + and a literal + becomes %2B, so the code "c/+ &=é" is sent
  // as c%2F%2B+%26%3D%C3%A9, with the é as its two UTF-8 bytes. The tilde is escaped as %7E, while
  // the hyphen, dot and underscore stay as they are.
  EXPECT_EQ(requests[0].body,
            "grant_type=authorization_code&code=c%2F%2B+%26%3D%C3%A9&client_id=gorun_7b3e9a0c4d1f6e2a8b5c0d9e7f3a1b6c"
            "&redirect_uri=yeru%3A%2F%2Fauth&code_verifier=v3r1f13r-._%7E+%2B%2F%3D%26%25%C3%A9-"
            "0123456789abcdefghijklmnopqrstuvwxyz");
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].target, "/api/v1/oauth/userinfo");
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer access-1");
  EXPECT_EQ(requests[1].body, "");

  // Sealed at rest, private, and the key is in the keyring under a schema of its own, which
  // the page's secret commands cannot name.
  const std::string bytes = world.file_bytes();
  // rfind with position 0 can match at the very start alone, so this is a prefix test.
  EXPECT_EQ(bytes.rfind("YERU-SEALED-1\n", 0), 0u);
  EXPECT_EQ(bytes.find("access-1"), std::string::npos);
  EXPECT_EQ(bytes.find("refresh-1"), std::string::npos);
  EXPECT_EQ(mode_of(world.auth_file()), 0600u);
  EXPECT_EQ(mode_of(world.auth_file().parent_path()), 0700u);
  // 32 bytes make eleven groups of three, the last one padded, and 11 x 4 = 44 characters; a
  // trailing newline would already break the count.
  EXPECT_EQ(run_program({"secret-tool", "lookup", "xdg:schema", "com.yeru.editor.SignInKey", "file", "gorun-auth.json"}).size(),
            44u);  // 32 bytes in base64
  yeru::testing::ChildProcess other_schema(
      {"secret-tool", "lookup", "xdg:schema", "com.yeru.editor.Secret", "file", "gorun-auth.json"});
  EXPECT_EQ(other_schema.finish().second, "");

  EXPECT_EQ(world.status(), signed_in_answer(test_now + 7200));
  // Still the one request of the exchange: the status came from the stored record.
  EXPECT_EQ(world.service.token_requests(), 1u);
}

TEST(CodeExchange, ExpiryRules) {
  struct Case {
    const char* what;
    IssuedTokens tokens;
    std::int64_t expires_at;
  };
  const std::int64_t now = test_now;
  // A positive lifetime wins, then a whole-number exp, then one hour. A nullptr here stands for an
  // absent field, since read_token_response refuses an explicit null. The 30 second case stays at
  // now + 30, where a refresh would raise it to now + 60. In the last case now plus the lifetime
  // would overflow, so the sum is held at the maximum.
  const Case cases[] = {
      {"expires_in 7200", {.expires_in = 7200}, now + 7200},
      {"expires_in 30 is kept on an exchange", {.expires_in = 30}, now + 30},
      {"no expires_in, not a JWT", {.expires_in = nullptr}, now + 3600},
      {"expires_in 0, JWT with exp", {.access_token = jwt(R"({"exp":1900000000})"), .expires_in = 0}, 1900000000},
      {"no expires_in, fractional exp", {.access_token = jwt(R"({"exp":1900000000.5})"), .expires_in = nullptr}, now + 3600},
      {"negative expires_in, not a JWT", {.expires_in = -100}, now + 3600},
      {"the largest lifetime saturates", {.expires_in = Json(std::numeric_limits<std::int64_t>::max())},
       std::numeric_limits<std::int64_t>::max()},
  };
  // One world serves all cases, so each sign-in also replaces the record of the one before.
  SignInFixture world;
  for (const auto& c : cases) {
    EXPECT_EQ(world.sign_in(c.tokens), signed_in_answer(c.expires_at)) << c.what;
  }
}

TEST(CodeExchange, AnExpInThePastIsStoredAndTheNextStatusFindsItExpired) {
  SignInFixture world;
  const std::int64_t past = test_now - 10;
  // No refresh token is issued, so the status has nothing to renew the sign-in with. The missing
  // lifetime makes the exchange fall back on the exp claim, even though it is past.
  const IssuedTokens tokens{.access_token = jwt(R"({"exp":)" + std::to_string(past) + "}"),
                            .refresh_token = std::nullopt, .expires_in = nullptr};
  EXPECT_EQ(world.sign_in(tokens), signed_in_answer(past));
  EXPECT_EQ(world.status(), signed_out_answer_with("登录已过期"));
  // Finding the sign-in expired does not delete its file.
  EXPECT_TRUE(std::filesystem::exists(world.auth_file()));
}

TEST(CodeExchange, FailuresAnswerTheirTextAndKeepTheEarlierSignIn) {
  SignInFixture world;
  ASSERT_EQ(world.sign_in(), signed_in_answer(test_now + 7200));
  const std::string earlier = world.file_bytes();

  const auto json = [](int status, std::string body) {
    return ScriptedReply{.status = status, .headers = {{"Content-Type", "application/json"}}, .body = std::move(body)};
  };
  struct Case {
    const char* what;
    // An empty reply is not scripted. The token cases leave userinfo empty because their answer is
    // already settled by the token reply.
    std::optional<ScriptedReply> token;
    std::optional<ScriptedReply> userinfo;
    std::string answer;
  };
  // The values carry the marker SECRET, as do the code and verifier passed below, so one search of
  // the answer shows whether any of them was echoed.
  const std::string good_token = R"({"access_token":"SECRET-ACCESS","refresh_token":"SECRET-REFRESH"})";
  const Case cases[] = {
      {"token refused", json(400, R"({"error":"invalid_grant"})"), {}, "err 登录被拒绝：HTTP 400 Bad Request"},
      {"token server error", json(500, "oops"), {}, "err 登录被拒绝：HTTP 500 Internal Server Error"},
      {"token body not JSON", json(200, "SECRET-ACCESS"), {}, "err 登录响应不完整：[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while parsing value - invalid literal"},
      {"token of the wrong type", json(200, R"({"access_token":["SECRET-ACCESS"]})"), {},
       "err 登录响应不完整：`access_token`: found an array, expected a string"},
      {"fractional lifetime", json(200, R"({"access_token":"a","expires_in":1.5})"), {},
       "err 登录响应不完整：`expires_in`: found a floating point number, expected a signed 64-bit integer"},
      {"repeated key", json(200, R"({"access_token":"a","access_token":"b"})"), {},
       "err 登录响应不完整：duplicate key `access_token`"},
      {"a redirect is not followed", yeru::testing::redirect_reply(302, "/elsewhere"), {},
       "err 登录响应不完整：[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal"},
      {"userinfo refused", json(200, good_token), json(401, "{}"), "err 账号信息被拒绝：HTTP 401 Unauthorized"},
      {"userinfo unavailable", json(200, good_token), json(503, "{}"), "err 账号信息被拒绝：HTTP 503 Service Unavailable"},
      {"profile without sub", json(200, good_token), json(200, R"({"name":"n"})"), "err 账号信息不完整：missing field `sub`"},
      {"profile not an object", json(200, good_token), json(200, R"("SECRET")"),
       "err 账号信息不完整：found a string, expected the object GorunUser"},
  };
  for (const auto& c : cases) {
    if (c.token) world.service.script_token(*c.token);
    if (c.userinfo) world.service.script_userinfo(*c.userinfo);
    const std::string answer = world.exchange("SECRET-CODE", "SECRET-VERIFIER");
    EXPECT_EQ(answer, c.answer) << c.what;
    EXPECT_EQ(answer.find("SECRET"), std::string::npos) << c.what;
    // Each failure must leave the stored file byte for byte as the first sign-in wrote it.
    EXPECT_EQ(world.file_bytes(), earlier) << c.what;
  }
  // The 302 was taken as the final answer, and its empty body then failed to parse as JSON.
  EXPECT_EQ(world.service.server().request_count("/elsewhere"), 0u);
  EXPECT_EQ(world.status(), signed_in_answer(test_now + 7200));
}

TEST(CodeExchange, NoServiceAnsweringIsASendFailure) {
  SignInFixture world;
  world.point_at("https://accounts.test:1");  // nothing listens there
  const std::string answer = world.exchange("SECRET-CODE", "SECRET-VERIFIER");
  // Just the prefix is fixed; what follows describes the transport failure and may vary.
  EXPECT_EQ(answer.rfind("err 换取登录凭证失败：", 0), 0u) << answer;
  EXPECT_EQ(answer.find("SECRET"), std::string::npos) << answer;
  EXPECT_FALSE(std::filesystem::exists(world.auth_file()));
}

TEST(CodeExchange, ASignOutWhileSigningInWins) {
  SignInFixture world;
  // The stalled profile reply holds the exchange open after its token request and before its save,
  // which is where the sign-out has to fall.
  ScriptedReply slow_profile{.status = 200,
                             .headers = {{"Content-Type", "application/json"}},
                             .body = R"({"sub":"user-1"})",
                             .stall_before_head = std::chrono::milliseconds(1500)};
  world.service.script_userinfo(slow_profile);
  // The async policy starts the sign-in at once on its own thread. A deferred one would not run
  // until get(), and the wait below would never see the profile request.
  auto signing_in = std::async(std::launch::async, [&] { return world.sign_in(); });
  ASSERT_TRUE(yeru::testing::wait_until([&] { return world.service.userinfo_requests() == 1; }));
  EXPECT_EQ(world.logout(), "ok null");
  // The save notices the sign-out that happened meanwhile and refuses, so no file comes back after
  // the logout.
  EXPECT_EQ(signing_in.get(), "err 保存登录失败：the user signed out while signing in");
  EXPECT_FALSE(std::filesystem::exists(world.auth_file()));
  // Signing in again afterwards works.
  EXPECT_EQ(world.sign_in(), signed_in_answer(test_now + 7200));
}

TEST(CodeExchange, ArgumentsMustBeStrings) {
  SignInFixture world;
  const std::string answer = world.call(&gorun_oauth_exchange_command, "gorun_oauth_exchange",
                                        Json{{"code", 5}, {"verifier", "v"}});
  EXPECT_EQ(answer.rfind("err invalid argument `code` for command `gorun_oauth_exchange`", 0), 0u) << answer;
  // The arguments are checked before anything is sent.
  EXPECT_EQ(world.service.token_requests(), 0u);
}

TEST(CodeExchange, WithoutASessionBusTheFileIsPlainJsonButPrivate) {
  SignInFixture world(Keyring::no_session_bus);
  ASSERT_EQ(world.sign_in(), signed_in_answer(test_now + 7200));
  // Without a keyring the record is written as readable JSON in the fixed field order, with the
  // absent profile fields as null. The mode 0600 still applies, and status and logout work on this
  // form too.
  EXPECT_EQ(world.file_bytes(),
            R"({"access_token":"access-1","refresh_token":"refresh-1","expires_at":)" + std::to_string(test_now + 7200) +
                R"(,"user":{"sub":"user-1","name":"Ada","email":"ada@example.test","yeru":null,"ai_token":null,"ai_quota":null,"goods":null}})");
  EXPECT_EQ(mode_of(world.auth_file()), 0600u);
  EXPECT_EQ(world.status(), signed_in_answer(test_now + 7200));
  EXPECT_EQ(world.logout(), "ok null");
  EXPECT_EQ(world.status(), signed_out_answer);
}

}  // namespace
}  // namespace yeru::gorun_auth::testing
