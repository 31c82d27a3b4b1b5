/*
 * Carries out sign-in, refresh, status and sign-out over the account service and the sign-in file.
 * Exchange, refresh and status each take a turn from the shared state and hold it to the end, so
 * their reads, requests and writes do not interleave. Sign-out takes no turn; instead, a save
 * compares the sign-out count noted before the request and drops its record if the user left
 * meanwhile. Status goes on to a refresh when the stored token has expired.
 */
#include "gorun_auth/sign_in_flow.hpp"

#include "core/text_format.hpp"
#include "gorun_auth/account_service.hpp"
#include "gorun_auth/file_seal.hpp"
#include "gorun_auth/sign_in_file.hpp"
#include "gorun_auth/token_response.hpp"

#include <optional>

namespace yeru::gorun_auth {

namespace {

// What reading the sign-in file found.
enum class FileState { missing, damaged, readable };
// `auth` holds a real record only when the state is readable.
struct StoredSignIn {
  FileState state = FileState::missing;
  StoredAuth auth;
};

// The failure is a read failure (I/O, or a secret store that answered with an error).
Result<StoredSignIn> read_sign_in(const SignInContext& context, const std::filesystem::path& path) {
  const auto content = TRY(read_auth_file(path));
  if (!content) return StoredSignIn{};
  auto opened = open_auth_content(context.secrets, *content);
  if (!opened) {
    // Kept apart from damage: the file may be sound and open once the store answers again.
    if (opened.error().kind == OpenFailure::store_failed) return Error{opened.error().text};
    return StoredSignIn{.state = FileState::damaged, .auth = {}};
  }
  auto parsed = parse_stored_auth(*opened);
  // The parser's text is dropped; callers report any damage with one fixed reason.
  if (!parsed) return StoredSignIn{.state = FileState::damaged, .auth = {}};
  return StoredSignIn{.state = FileState::readable, .auth = std::move(*parsed)};
}

Error save_error(const std::string& cause) { return Error{format_text("保存登录失败：{}", cause)}; }

enum class Saved { yes, signed_out_meanwhile };

// Seals and writes the record unless the user signed out since `since`.
Result<Saved> save_sign_in(const SignInContext& context, const std::filesystem::path& path, const StoredAuth& auth,
                           std::uint64_t since) {
  // Sealing may wait a long time for the secret store, so it is done before the guarded step,
  // which then holds only the file write.
  auto content = seal_auth_content(context.secrets, write_stored_auth_json(auth));
  if (!content) return save_error(content.error());
  Status written;
  const bool ran = context.state.write_unless_signed_out(since, [&] { written = write_auth_file(path, *content); });
  // Checked before `written`, which the callback sets only if it ran.
  if (!ran) return Saved::signed_out_meanwhile;
  if (!written) return save_error(written.error());
  return Saved::yes;
}

std::int64_t now_seconds(const SignInEnvironment& environment) {
  return signed_seconds(environment.now_unix_secs());
}

// Covers 400 to 599 only; a 302, say, passes and its body goes to the reader, which decides.
bool is_refusal(int status) { return status >= 400 && status <= 599; }

// refresh_stored_auth from step 4 on, with the record already read in this turn.
Result<AuthStatus> refresh_record(const SignInContext& context, const std::filesystem::path& path, StoredAuth auth) {
  if (!auth.refresh_token) return signed_out_status(reason_expired);
  const auto environment = context.state.environment();
  // Noted before the request, so a sign-out while the answer is awaited stops the save below.
  const std::uint64_t since = context.state.sign_outs();
  const auto answer = post_token_form(*environment.client, environment.account_base, refresh_form(*auth.refresh_token));
  if (!answer) return Error{format_text("续期失败：{}", answer.error().text)};
  const int status = answer->status;
  // Only these three end the sign-in and remove the file. A 429 or 500 falls to the error below
  // and leaves the record for another try.
  if (status == 400 || status == 401 || status == 403) {
    (void)delete_auth_file(path);  // the service ended the sign-in; a failure to delete changes nothing
    return signed_out_status(reason_refused);
  }
  if (status < 200 || status > 299) return Error{format_text("续期失败（HTTP {}）", status)};
  const auto token = read_token_response(answer->body);
  if (!token) return Error{format_text("续期响应不完整：{}", token.error())};

  auth.access_token = token->access_token;
  // An answer without a new refresh token keeps the old one; clearing it would leave nothing to
  // refresh with next time.
  if (token->refresh_token) auth.refresh_token = token->refresh_token;
  // The clock is read after the answer has come, not when the request was sent.
  auth.expires_at = refresh_expiry(now_seconds(environment), *token);
  // The new tokens are reported only once they are saved. A sign-out in between gives a plain
  // signed-out status, not an error.
  if (TRY(save_sign_in(context, path, auth, since)) == Saved::signed_out_meanwhile) return signed_out_status();
  return signed_in_status(auth);
}

}  // namespace

Result<AuthStatus> exchange_code(const SignInContext& context, const std::string& code, const std::string& verifier) {
  // Held until the function returns, across both requests and the save.
  const auto turn = context.state.take_turn();
  const auto environment = context.state.environment();
  const std::uint64_t since = context.state.sign_outs();

  const auto token_answer = post_token_form(*environment.client, environment.account_base, exchange_form(code, verifier));
  if (!token_answer) return Error{format_text("换取登录凭证失败：{}", token_answer.error().text)};
  if (is_refusal(token_answer->status)) return Error{format_text("登录被拒绝：{}", http_status_cause(token_answer->status))};
  const auto token = read_token_response(token_answer->body);
  if (!token) return Error{format_text("登录响应不完整：{}", token.error())};

  // The profile is fetched before anything is written, so a failure here leaves an earlier sign-in
  // file as it was.
  const auto user_answer = get_userinfo(*environment.client, environment.account_base, token->access_token);
  if (!user_answer) return Error{format_text("获取账号信息失败：{}", user_answer.error().text)};
  if (is_refusal(user_answer->status)) return Error{format_text("账号信息被拒绝：{}", http_status_cause(user_answer->status))};
  auto user = read_user_document(user_answer->body);
  if (!user) return Error{format_text("账号信息不完整：{}", user.error())};

  StoredAuth auth{
      .access_token = token->access_token,
      .refresh_token = token->refresh_token,
      .expires_at = exchange_expiry(now_seconds(environment), *token),
      .user = std::move(*user),
  };
  const auto path = TRY(auth_file_path(context.paths));
  // Unlike a refresh, this is an error: the page asked to sign in and no sign-in was kept.
  if (TRY(save_sign_in(context, path, auth, since)) == Saved::signed_out_meanwhile) {
    return save_error("the user signed out while signing in");
  }
  return signed_in_status(auth);
}

Result<AuthStatus> refresh_sign_in(const SignInContext& context) {
  const auto turn = context.state.take_turn();
  const auto path = TRY(auth_file_path(context.paths));
  const auto stored = read_sign_in(context, path);
  // A file that could not be read gets the same answer as one that is not there.
  if (!stored || stored->state == FileState::missing) return Error{"尚未登录"};
  if (stored->state == FileState::damaged) return Error{std::string(reason_damaged)};
  // The stored expiry is not looked at: a refresh also runs while the token is still valid.
  return refresh_record(context, path, stored->auth);
}

Result<AuthStatus> sign_in_status(const SignInContext& context) {
  const auto turn = context.state.take_turn();
  const auto path = TRY(auth_file_path(context.paths));
  const auto stored = read_sign_in(context, path);
  if (!stored) return Error{format_text("读取登录状态失败：{}", stored.error())};
  if (stored->state == FileState::missing) return signed_out_status();
  if (stored->state == FileState::damaged) return signed_out_status(reason_damaged);
  const auto now = now_seconds(context.state.environment());
  // The expiry second itself counts as expired: with expires_at 1000, 999 is signed in and 1000 is
  // not.
  if (now < stored->auth.expires_at) return signed_in_status(stored->auth);
  if (!stored->auth.refresh_token) return signed_out_status(reason_expired);
  // Runs in the turn already taken, so a status call can go to the network, rewrite the file or
  // delete it.
  return refresh_record(context, path, stored->auth);
}

// Works on the local file only and sends nothing to the account service.
Status sign_out(const SignInContext& context) {
  const auto path = TRY(auth_file_path(context.paths));
  Status deleted;
  // Deleting inside the state's sign_out ties the removal to the mark that write_unless_signed_out
  // checks, so a pending save does not bring the file back.
  context.state.sign_out([&] { deleted = delete_auth_file(path); });
  if (!deleted) return Error{format_text("退出登录失败：{}", deleted.error())};
  return ok_status();
}

}  // namespace yeru::gorun_auth
