#pragma once
// The requests of sign-in to the account service: the token endpoint (code exchange and
// refresh, form bodies with fields in their stated order) and the userinfo endpoint. HTTPS
// only, no redirect followed, 20 seconds for each request and a 1 MiB body at most.
// Blocking: waits for the answer, so call from the blocking pool.

#include "net/http_client.hpp"

#include <string>
#include <string_view>

namespace yeru::gorun_auth {

inline constexpr std::string_view client_id = "gorun_7b3e9a0c4d1f6e2a8b5c0d9e7f3a1b6c";
inline constexpr std::string_view redirect_uri = "yeru://auth";
inline constexpr std::string_view token_path = "/api/v1/oauth/token";
inline constexpr std::string_view userinfo_path = "/api/v1/oauth/userinfo";

// The form bodies, byte for byte as they go out.
std::string exchange_form(std::string_view code, std::string_view verifier);
std::string refresh_form(std::string_view refresh_token);

// `base` is "https://{host}" (a port may follow). The error is the client's own text.
net::NetResult post_token_form(net::HttpClient& client, std::string_view base, std::string form);
net::NetResult get_userinfo(net::HttpClient& client, std::string_view base, std::string_view access_token);

// "HTTP 401 Unauthorized": how a refusal by status reads in the error texts.
std::string http_status_cause(int status);

}  // namespace yeru::gorun_auth
