#pragma once
// A stand-in for the account service on a loopback HTTPS server: it issues authorization
// codes bound to a PKCE challenge, answers the token endpoint (code exchange and refresh,
// checking the form fields and BASE64URL(SHA-256(verifier)) against the challenge), rotates
// refresh tokens when asked to, and answers the userinfo endpoint for the Bearer token it
// issued last. A test may script the next answers of either endpoint instead.

#include "core/json.hpp"
#include "support/https_server.hpp"

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace yeru::gorun_auth::testing {

inline constexpr const char* account_host = "accounts.test";

struct IssuedTokens {
  std::string access_token = "access-1";
  std::optional<std::string> refresh_token = "refresh-1";
  Json expires_in = 7200;  // the member as sent; null: left out
};

class AccountService {
 public:
  explicit AccountService(std::string address = "127.0.0.2", std::string host = account_host);

  // The base URL the client is pointed at ("https://accounts.test:{port}").
  std::string base() const;
  const yeru::testing::HttpsServer& server() const { return m_server; }

  // A code the service accepts once, for the verifier whose challenge this is.
  void issue_code(const std::string& code, const std::string& challenge, IssuedTokens tokens);
  // The profile the userinfo endpoint answers (any JSON body text).
  void set_profile(std::string body);
  // The refresh token the service accepts next, and whether a refresh rotates it.
  void accept_refresh_token(const std::string& token, bool rotate);
  // How long a refresh answer waits before its head.
  void slow_refresh(std::chrono::milliseconds delay);
  // The next answers of an endpoint, used before the service's own logic.
  void script_token(yeru::testing::ScriptedReply reply);
  void script_userinfo(yeru::testing::ScriptedReply reply);

  std::size_t token_requests() const { return m_server.request_count("/api/v1/oauth/token"); }
  std::size_t userinfo_requests() const { return m_server.request_count("/api/v1/oauth/userinfo"); }
  // The refresh token the service accepts now (after rotations).
  std::string current_refresh_token() const;

 private:
  yeru::testing::ScriptedReply answer_token(const yeru::testing::RecordedRequest& request);
  yeru::testing::ScriptedReply answer_userinfo(const yeru::testing::RecordedRequest& request);
  yeru::testing::ScriptedReply exchange(const std::map<std::string, std::string>& form);
  yeru::testing::ScriptedReply refresh(const std::map<std::string, std::string>& form);

  std::string m_host;
  yeru::testing::HttpsServer m_server;
  mutable std::mutex m_mutex;
  struct Grant {
    std::string challenge;
    IssuedTokens tokens;
  };
  std::map<std::string, Grant> m_codes;
  std::string m_profile = R"({"sub":"user-1","name":"Ada","email":"ada@example.test"})";
  std::string m_access_token;     // what the userinfo endpoint accepts
  std::string m_refresh_token;    // what the token endpoint accepts for a refresh
  bool m_rotate = false;
  std::chrono::milliseconds m_refresh_delay{0};
  int m_rotations = 0;
  std::deque<yeru::testing::ScriptedReply> m_token_script;
  std::deque<yeru::testing::ScriptedReply> m_userinfo_script;
};

// The PKCE challenge of a verifier: BASE64URL(SHA-256(verifier)).
std::string challenge_of(const std::string& verifier);

}  // namespace yeru::gorun_auth::testing
