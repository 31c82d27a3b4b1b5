// gorun_auth_refresh, gorun_auth_status and gorun_logout against the stand-in account
// service, with a real keyring.

#include "gorun_auth/support/sign_in_fixture.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <future>
#include <thread>

namespace yeru::gorun_auth::testing {
namespace {

using yeru::testing::ScriptedReply;

// The body goes out as given, with no JSON check, so a test can send text that is not JSON under a
// JSON content type.
ScriptedReply json_reply(int status, std::string body) {
  return ScriptedReply{.status = status, .headers = {{"Content-Type", "application/json"}}, .body = std::move(body)};
}

TEST(Refresh, RotatesOrKeepsTheRefreshTokenAndSendsTheExactForm) {
  SignInFixture world;
  // The space, slash and plus in this token are the characters a form body must encode: the space
  // becomes "+", the slash "%2F" and the plus "%2B". The fixture's default lifetime of 7200 s
  // gives the expected expiry.
  ASSERT_EQ(world.sign_in({.refresh_token = "r 1/+"}), signed_in_answer(test_now + 7200));
  // The exchange has already made this the service's current refresh token, so what this call
  // changes is the rotation, which is off by default.
  world.service.accept_refresh_token("r 1/+", /*rotate=*/true);
  // A refresh also runs while the access token is still valid.
  world.now = test_now + 100;
  // The new expiry counts from the moved clock, not from the sign-in: 100 s later plus the 3600 s
  // that the service's own refresh answer grants.
  EXPECT_EQ(world.refresh(), signed_in_answer(test_now + 100 + 3600));
  EXPECT_EQ(world.service.server().requests().back().body,
            "grant_type=refresh_token&refresh_token=r+1%2F%2B&client_id=gorun_7b3e9a0c4d1f6e2a8b5c0d9e7f3a1b6c");
  EXPECT_EQ(world.service.current_refresh_token(), "refresh-rotated-1");
  // The rotated token is the one stored: the next refresh is accepted.
  EXPECT_EQ(world.refresh(), signed_in_answer(test_now + 100 + 3600));
  // This second refresh spends "refresh-rotated-1" and turns the service's token into
  // "refresh-rotated-2", which the last refresh of this test has to send.
  EXPECT_EQ(world.service.server().requests().back().body,
            "grant_type=refresh_token&refresh_token=refresh-rotated-1&client_id=gorun_7b3e9a0c4d1f6e2a8b5c0d9e7f3a1b6c");

  // An answer without a refresh token keeps the stored one; a short lifetime becomes 60 s.
  world.service.script_token(json_reply(200, R"({"access_token":"new","expires_in":30})"));
  // A scripted answer bypasses the service's own logic, so its counter and current token stay as
  // they were. The 30 s lifetime is raised to 60 s, hence the expiry at test_now + 160.
  EXPECT_EQ(world.refresh(), signed_in_answer(test_now + 100 + 60));
  // The service would refuse any token but "refresh-rotated-2", so this success shows that the
  // answer without a refresh token did not erase the stored one.
  EXPECT_EQ(world.refresh(), signed_in_answer(test_now + 100 + 3600));
  EXPECT_EQ(world.service.server().requests().back().body,
            "grant_type=refresh_token&refresh_token=refresh-rotated-2&client_id=gorun_7b3e9a0c4d1f6e2a8b5c0d9e7f3a1b6c");
  // The profile is not fetched again.
  EXPECT_EQ(world.service.userinfo_requests(), 1u);
  // A match of rfind at position 0 means that the file starts with the mark, so the refreshes left
  // the file sealed.
  EXPECT_EQ(world.file_bytes().rfind("YERU-SEALED-1\n", 0), 0u);
}

TEST(Status, RefreshesOnlyOnceTheAccessTokenHasExpired) {
  SignInFixture world;
  ASSERT_EQ(world.sign_in({.expires_in = 100}), signed_in_answer(test_now + 100));
  world.service.accept_refresh_token("refresh-1", true);
  world.now = test_now + 99;  // still valid: answered from the file
  EXPECT_EQ(world.status(), signed_in_answer(test_now + 100));
  // The one request so far is the code exchange of the sign-in.
  EXPECT_EQ(world.service.token_requests(), 1u);
  world.now = test_now + 100;  // now is at expires_at: expired
  EXPECT_EQ(world.status(), signed_in_answer(test_now + 100 + 3600));
  EXPECT_EQ(world.service.token_requests(), 2u);
}

TEST(Status, TwoParallelCallsOnAnExpiredSignInRefreshOnce) {
  SignInFixture world;
  ASSERT_EQ(world.sign_in({.expires_in = 10}), signed_in_answer(test_now + 10));
  world.service.accept_refresh_token("refresh-1", /*rotate=*/true);
  // Ten seconds past the expiry, so both calls find an expired sign-in.
  world.now = test_now + 20;
  // A slow refresh answer, so that the second call surely comes while the first waits. Were
  // the two not taking turns, both would spend "refresh-1" and the rotated-out second one
  // would be refused, signing the user out.
  world.service.slow_refresh(std::chrono::milliseconds(500));
  auto first = std::async(std::launch::async, [&] { return world.status(); });
  auto second = std::async(std::launch::async, [&] { return world.status(); });
  // Either call may be the one that refreshes. The other must then find the renewed sign-in, so
  // both report the same expiry of test_now + 3620.
  EXPECT_EQ(first.get(), signed_in_answer(test_now + 20 + 3600));
  EXPECT_EQ(second.get(), signed_in_answer(test_now + 20 + 3600));
  EXPECT_EQ(world.service.token_requests(), 2u);  // the exchange and one refresh
}

// Statuses 400, 401 and 403 count as the service's refusal and delete the file. The others listed,
// including the neighbours 402 and 404, give an error with the status in it and leave the stored
// sign-in as it was.
TEST(Refresh, TheServiceRefusingEndsTheSignInOtherStatusesKeepIt) {
  struct Case {
    int status;
    std::string answer;
    bool kept;
  };
  const Case cases[] = {
      {400, signed_out_answer_with("登录已过期，请重新登录"), false},
      {401, signed_out_answer_with("登录已过期，请重新登录"), false},
      {403, signed_out_answer_with("登录已过期，请重新登录"), false},
      {402, "err 续期失败（HTTP 402）", true},
      {404, "err 续期失败（HTTP 404）", true},
      {500, "err 续期失败（HTTP 500）", true},
      {503, "err 续期失败（HTTP 503）", true},
      {302, "err 续期失败（HTTP 302）", true},  // a redirect is not followed
  };
  SignInFixture world;
  for (const auto& c : cases) {
    // A refused case deletes the file, so each round signs in afresh with a new code and verifier.
    // The clock stands still, so the expiry is the same in every round.
    ASSERT_EQ(world.sign_in(), signed_in_answer(test_now + 7200));
    const std::string before = world.file_bytes();
    auto reply = json_reply(c.status, R"({"error":"x"})");
    if (c.status == 302) reply = yeru::testing::redirect_reply(302, "/elsewhere");
    // The script is queued after the sign-in, because the exchange uses the same endpoint and
    // would otherwise take this answer.
    world.service.script_token(reply);
    EXPECT_EQ(world.refresh(), c.answer) << c.status;
    if (c.kept) {
      EXPECT_EQ(world.file_bytes(), before) << c.status;
    } else {
      EXPECT_FALSE(std::filesystem::exists(world.auth_file())) << c.status;
      // The refresh gave the reason once. With the file gone, a later status is a plain signed-out
      // answer without one.
      EXPECT_EQ(world.status(), signed_out_answer) << c.status;
    }
  }
  // The redirect target got no request, so the client took the 302 itself as the final answer.
  EXPECT_EQ(world.service.server().request_count("/elsewhere"), 0u);
}

TEST(Status, AnExpiredSignInRefusedByTheServiceIsSignedOut) {
  SignInFixture world;
  ASSERT_EQ(world.sign_in({.expires_in = 5}), signed_in_answer(test_now + 5));
  // The clock stands exactly at expires_at, which already counts as expired, so the status has to
  // ask the service.
  world.now = test_now + 5;
  world.service.script_token(json_reply(401, "{}"));
  EXPECT_EQ(world.status(), signed_out_answer_with("登录已过期，请重新登录"));
  EXPECT_EQ(world.status(), signed_out_answer);
  // A server error reaches the status as the refresh's own error text, the file kept.
  ASSERT_EQ(world.sign_in({.expires_in = 5}), signed_in_answer(test_now + 10));
  world.now = test_now + 10;
  world.service.script_token(json_reply(500, "{}"));
  EXPECT_EQ(world.status(), "err 续期失败（HTTP 500）");
  EXPECT_TRUE(std::filesystem::exists(world.auth_file()));
}

TEST(Refresh, UnreadableAnswersAndSendFailuresNeverShowTheTokens) {
  SignInFixture world;
  ASSERT_EQ(world.sign_in({.refresh_token = "SECRET-REFRESH"}), signed_in_answer(test_now + 7200));
  const std::string before = world.file_bytes();
  // Valid JSON with a new refresh token but no access token. The answer is refused as a whole: the
  // file comparison at the end shows that "SECRET-NEW" was not stored.
  world.service.script_token(json_reply(200, R"({"refresh_token":"SECRET-NEW"})"));
  EXPECT_EQ(world.refresh(), "err 续期响应不完整：missing field `access_token`");
  world.service.script_token(json_reply(200, "SECRET-NEW"));
  // The answer's body is the bare secret, so an error text that quoted what it failed to parse
  // would show it. The wording after the prefix is left open, and the search is for the part both
  // secrets share.
  const std::string garbled = world.refresh();
  EXPECT_EQ(garbled.rfind("err 续期响应不完整：", 0), 0u) << garbled;
  EXPECT_EQ(garbled.find("SECRET"), std::string::npos) << garbled;
  // The host name stays the same, so the certificate and pinned address still apply, but the
  // service does not listen on this port and the request cannot be sent.
  world.point_at("https://accounts.test:1");
  const std::string unsent = world.refresh();
  EXPECT_EQ(unsent.rfind("err 续期失败：", 0), 0u) << unsent;
  EXPECT_EQ(unsent.find("SECRET"), std::string::npos) << unsent;
  EXPECT_EQ(world.file_bytes(), before);
}

// This test runs in real time: the service holds its answer for 23 s, past the 20 s request limit,
// and the clock the fixture sets plays no part in it.
TEST(Refresh, AServiceSlowerThanTwentySecondsIsASendFailure) {
  SignInFixture world;
  ASSERT_EQ(world.sign_in(), signed_in_answer(test_now + 7200));
  const std::string before = world.file_bytes();
  auto stalled = json_reply(200, R"({"access_token":"late","expires_in":3600})");
  stalled.stall_before_head = std::chrono::seconds(23);
  world.service.script_token(stalled);
  // The ordinary refresh helper may give up before the request limit is reached, so this call
  // waits up to 60 s. If that ran out, the answer would be "no answer" and the prefix check would
  // fail.
  const std::string answer = world.call_waiting(&gorun_auth_refresh_command, "gorun_auth_refresh", std::chrono::seconds(60));
  EXPECT_EQ(answer.rfind("err 续期失败：", 0), 0u) << answer;
  EXPECT_NE(answer.find("timed out"), std::string::npos) << answer;
  EXPECT_EQ(world.file_bytes(), before);
}

TEST(Status, NoFileNoRefreshTokenAndSignOut) {
  SignInFixture world;
  // No file: signed out, the folder made; a refresh has nothing to refresh.
  EXPECT_EQ(world.status(), signed_out_answer);
  EXPECT_TRUE(std::filesystem::is_directory(world.auth_file().parent_path()));
  EXPECT_EQ(world.refresh(), "err 尚未登录");
  // Expired at this very second with no refresh token: expired, no request, the file kept.
  ASSERT_EQ(world.sign_in({.refresh_token = std::nullopt, .expires_in = 1}), signed_in_answer(test_now + 1));
  world.now = test_now + 1;
  // The reason lacks the request to sign in again that a refusal by the service carries, since
  // here the service was not asked.
  EXPECT_EQ(world.status(), signed_out_answer_with("登录已过期"));
  EXPECT_EQ(world.refresh(), signed_out_answer_with("登录已过期"));
  // The one request is the exchange; neither the status nor the refresh sent another.
  EXPECT_EQ(world.service.token_requests(), 1u);
  EXPECT_TRUE(std::filesystem::exists(world.auth_file()));
  // Sign-out deletes the file and tells the service nothing; twice is fine.
  EXPECT_EQ(world.logout(), "ok null");
  EXPECT_EQ(world.logout(), "ok null");
  EXPECT_FALSE(std::filesystem::exists(world.auth_file()));
  EXPECT_EQ(world.status(), signed_out_answer);
  EXPECT_EQ(world.service.token_requests(), 1u);
}

TEST(Status, DamagedFilesAreReportedAndKept) {
  SignInFixture world;
  const std::string cases[] = {
      "",                                                          // empty
      "{}",                                                        // no fields
      "not json",                                                  //
      R"({"access_token":"a","expires_at":1,"user":{"sub":"u"}} trailing)",
      "YERU-SEALED-1\nnot a sealed text",                          // the mark without a sealed text under our key
  };
  // Status reports damage as a successful signed-out answer with a reason, while refresh reports
  // it as an error. Neither rewrites or deletes the file, so its bytes must equal what was put
  // there.
  for (const auto& content : cases) {
    world.home().folder().write("data/com.yeru.editor/license/gorun-auth.json", content);
    EXPECT_EQ(world.status(), signed_out_answer_with("登录信息已损坏")) << content;
    EXPECT_EQ(world.refresh(), "err 登录信息已损坏") << content;
    EXPECT_EQ(world.file_bytes(), content);
  }
}

TEST(Status, ASealedFileWhoseKeyIsGoneIsDamagedAndKept) {
  SignInFixture world;
  ASSERT_EQ(world.sign_in(), signed_in_answer(test_now + 7200));
  const std::string sealed = world.file_bytes();
  // This removes the key from the keyring while the sealed file stays, so the text is intact but
  // can no longer be opened.
  yeru::testing::run_program({"secret-tool", "clear", "xdg:schema", "com.yeru.editor.SignInKey", "file", "gorun-auth.json"});
  EXPECT_EQ(world.status(), signed_out_answer_with("登录信息已损坏"));
  EXPECT_EQ(world.refresh(), "err 登录信息已损坏");
  EXPECT_EQ(world.file_bytes(), sealed);
  // A new sign-in replaces it under a new key.
  EXPECT_EQ(world.sign_in(), signed_in_answer(test_now + 7200));
  EXPECT_EQ(world.status(), signed_in_answer(test_now + 7200));
}

TEST(Status, APlainFileWithAnotherModeIsReadThenSealedAndMadePrivate) {
  SignInFixture world;
  const std::string plain =
      R"({"access_token":"a","refresh_token":"plain-refresh","expires_at":1900000000,"user":{"sub":"user-1","name":"Ada","email":"ada@example.test","extra":true}})";
  world.home().folder().write("data/com.yeru.editor/license/gorun-auth.json", plain);
  std::filesystem::permissions(world.auth_file(), std::filesystem::perms(0644));
  // The stored expiry of 1900000000 lies after test_now (1800000000), so the status is answered
  // from the unsealed file. The unknown member "extra" is ignored.
  EXPECT_EQ(world.status(), signed_in_answer(1900000000));
  // Without rotation the service's answer has no refresh token, so the one read from the plain
  // file has to be carried into the sealed one.
  world.service.accept_refresh_token("plain-refresh", false);
  EXPECT_EQ(world.refresh(), signed_in_answer(test_now + 3600));
  EXPECT_EQ(world.file_bytes().rfind("YERU-SEALED-1\n", 0), 0u);
  struct stat status {};
  ASSERT_EQ(::stat(world.auth_file().c_str(), &status), 0);
  // The mask drops the file type bits and keeps the permission bits with setuid, setgid and
  // sticky, so 0600 also means that none of those is set.
  EXPECT_EQ(status.st_mode & 07777, 0600u);
}

TEST(Refresh, ASignOutDuringARefreshWins) {
  SignInFixture world;
  ASSERT_EQ(world.sign_in(), signed_in_answer(test_now + 7200));
  auto slow = json_reply(200, R"({"access_token":"late","refresh_token":"late-r","expires_in":3600})");
  slow.stall_before_head = std::chrono::milliseconds(1500);
  world.service.script_token(slow);
  // Should an assertion below end the test early, the future's destructor waits for the call, and
  // it runs before "world" is destroyed because it was declared later.
  auto refreshing = std::async(std::launch::async, [&] { return world.refresh(); });
  // The exchange is request one and the refresh request two. Waiting for the second makes sure
  // that the sign-out comes while the refresh is under way and not before it.
  ASSERT_TRUE(yeru::testing::wait_until([&] { return world.service.token_requests() == 2; }));
  EXPECT_EQ(world.logout(), "ok null");
  // The late answer carries good tokens, yet the refresh reports signed out and must not bring the
  // deleted file back.
  EXPECT_EQ(refreshing.get(), signed_out_answer);
  EXPECT_FALSE(std::filesystem::exists(world.auth_file()));
  EXPECT_EQ(world.status(), signed_out_answer);
}

}  // namespace
}  // namespace yeru::gorun_auth::testing
