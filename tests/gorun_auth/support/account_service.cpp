/*
 * Plays the account service's token and userinfo endpoints from a small state kept under one
 * mutex. A request first takes a scripted answer if one is queued; otherwise its method, headers
 * and form are checked against that state. An exchange spends a code and sets the tokens accepted
 * next, a refresh renews the access token and may rotate the refresh token, and userinfo accepts
 * the latest access token. Tests set this state up before the client's calls and read the current
 * refresh token afterwards.
 */
#include "gorun_auth/support/account_service.hpp"

#include "core/crypto.hpp"
#include "core/percent.hpp"

namespace yeru::gorun_auth::testing {

using yeru::testing::RecordedRequest;
using yeru::testing::ScriptedReply;

namespace {

ScriptedReply json_reply(int status, const Json& body) {
  return ScriptedReply{.status = status, .headers = {{"Content-Type", "application/json"}}, .body = body.dump()};
}

ScriptedReply oauth_error(std::string error) { return json_reply(400, Json{{"error", std::move(error)}}); }

// The form's fields; a name given twice is kept as "<dup>" so that the checks refuse it.
std::map<std::string, std::string> read_form(const std::string& body) {
  std::map<std::string, std::string> fields;
  std::size_t start = 0;
  // The "<=" lets an empty last piece through: "a=1&" gives the field "a" and one with an empty
  // name. For "a=1&b" the pieces are "a=1" and "b", then start becomes 6, past the size of 5, and
  // the loop ends.
  while (start <= body.size()) {
    const auto end = std::min(body.find('&', start), body.size());
    const auto pair = body.substr(start, end - start);
    const auto equals = pair.find('=');
    const auto name = percent_decode(pair.substr(0, equals), PlusMeans::space);
    const auto value = equals == std::string::npos ? "" : percent_decode(pair.substr(equals + 1), PlusMeans::space);
    // emplace leaves an existing entry alone, so the repeat has to overwrite it. A client_id sent
    // twice thus reads "<dup>" and is answered with 401.
    if (!fields.emplace(name, value).second) fields[name] = "<dup>";
    start = end + 1;
  }
  return fields;
}

// A missing field and an empty one both give "", so a caller that must tell them apart needs a
// check of its own.
std::string field(const std::map<std::string, std::string>& form, const std::string& name) {
  const auto found = form.find(name);
  return found == form.end() ? "" : found->second;
}

}  // namespace

std::string challenge_of(const std::string& verifier) {
  const auto digest = sha256(verifier);
  return base64url_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

// The server's certificate names come from m_host, which works because m_host is declared before
// m_server and so is initialised first.
AccountService::AccountService(std::string address, std::string host)
    : m_host(std::move(host)), m_server({.address = std::move(address), .dns_names = {m_host}}) {
  m_server.route("/api/v1/oauth/token", [this](const RecordedRequest& request) { return answer_token(request); });
  m_server.route("/api/v1/oauth/userinfo", [this](const RecordedRequest& request) { return answer_userinfo(request); });
}

std::string AccountService::base() const { return m_server.url(m_host, ""); }

void AccountService::issue_code(const std::string& code, const std::string& challenge, IssuedTokens tokens) {
  std::lock_guard lock(m_mutex);
  m_codes[code] = Grant{challenge, std::move(tokens)};
}

void AccountService::set_profile(std::string body) {
  std::lock_guard lock(m_mutex);
  m_profile = std::move(body);
}

void AccountService::accept_refresh_token(const std::string& token, bool rotate) {
  std::lock_guard lock(m_mutex);
  m_refresh_token = token;
  m_rotate = rotate;
}

void AccountService::slow_refresh(std::chrono::milliseconds delay) {
  std::lock_guard lock(m_mutex);
  m_refresh_delay = delay;
}

void AccountService::script_token(ScriptedReply reply) {
  std::lock_guard lock(m_mutex);
  m_token_script.push_back(std::move(reply));
}

void AccountService::script_userinfo(ScriptedReply reply) {
  std::lock_guard lock(m_mutex);
  m_userinfo_script.push_back(std::move(reply));
}

std::string AccountService::current_refresh_token() const {
  std::lock_guard lock(m_mutex);
  return m_refresh_token;
}

ScriptedReply AccountService::answer_token(const RecordedRequest& request) {
  std::lock_guard lock(m_mutex);
  // A scripted answer goes out before any check and changes no token, code or counter, so the
  // service's own logic later resumes where it was.
  if (!m_token_script.empty()) {
    auto reply = std::move(m_token_script.front());
    m_token_script.pop_front();
    return reply;
  }
  if (request.method != "POST" || request.header("Content-Type") != "application/x-www-form-urlencoded") {
    return oauth_error("invalid_request");
  }
  const auto form = read_form(request.body);
  if (field(form, "client_id") != "gorun_7b3e9a0c4d1f6e2a8b5c0d9e7f3a1b6c") return json_reply(401, {{"error", "invalid_client"}});
  const auto grant_type = field(form, "grant_type");
  // exchange and refresh run with the mutex already held. They must not lock it themselves, as
  // std::mutex is not recursive.
  if (grant_type == "authorization_code") return exchange(form);
  if (grant_type == "refresh_token") return refresh(form);
  return oauth_error("unsupported_grant_type");
}

ScriptedReply AccountService::exchange(const std::map<std::string, std::string>& form) {
  const auto found = m_codes.find(field(form, "code"));
  // A failed attempt returns before the erase below, so the code stays usable with the right
  // verifier.
  if (found == m_codes.end() || field(form, "redirect_uri") != "yeru://auth" ||
      challenge_of(field(form, "code_verifier")) != found->second.challenge) {
    return oauth_error("invalid_grant");
  }
  // A copy, because erasing the grant destroys the original.
  const auto tokens = found->second.tokens;
  m_codes.erase(found);  // a code is good for one exchange
  m_access_token = tokens.access_token;
  // Without a refresh token in the grant, the service goes on accepting the one it had before.
  if (tokens.refresh_token) m_refresh_token = *tokens.refresh_token;
  Json body{{"access_token", tokens.access_token}, {"token_type", "Bearer"}};
  if (tokens.refresh_token) body["refresh_token"] = *tokens.refresh_token;
  if (!tokens.expires_in.is_null()) body["expires_in"] = tokens.expires_in;
  return json_reply(200, body);
}

ScriptedReply AccountService::refresh(const std::map<std::string, std::string>& form) {
  // The test for empty is needed: with no token set, a form without the field would read as "" and
  // match.
  if (m_refresh_token.empty() || field(form, "refresh_token") != m_refresh_token) return oauth_error("invalid_grant");
  // Counts refreshes even when the token is not rotated, so the numbers can skip: after one plain
  // refresh, the first rotated token is "refresh-rotated-2".
  ++m_rotations;
  m_access_token = "access-refreshed-" + std::to_string(m_rotations);
  Json body{{"access_token", m_access_token}, {"expires_in", 3600}};
  if (m_rotate) {
    m_refresh_token = "refresh-rotated-" + std::to_string(m_rotations);
    body["refresh_token"] = m_refresh_token;
  }
  auto reply = json_reply(200, body);
  // The delay travels with the reply instead of being slept here, so the mutex is not held for its
  // length.
  reply.stall_before_head = m_refresh_delay;
  return reply;
}

ScriptedReply AccountService::answer_userinfo(const RecordedRequest& request) {
  std::lock_guard lock(m_mutex);
  if (!m_userinfo_script.empty()) {
    auto reply = std::move(m_userinfo_script.front());
    m_userinfo_script.pop_front();
    return reply;
  }
  // An exchange or refresh replaces m_access_token, so an access token handed out earlier gets 401
  // from then on.
  if (request.method != "GET" || request.header("Authorization") != "Bearer " + m_access_token) {
    return json_reply(401, {{"error", "invalid_token"}});
  }
  return ScriptedReply{.status = 200, .headers = {{"Content-Type", "application/json"}}, .body = m_profile};
}

}  // namespace yeru::gorun_auth::testing
