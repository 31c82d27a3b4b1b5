#pragma once
// The work behind the four sign-in commands: code exchange, refresh, status and sign-out.
// Exchange, refresh and status take their turn on SignInState and block on the network and
// the secret store, so they run on the blocking pool; sign-out runs where it is called.

#include "core/result.hpp"
#include "framework/path_resolver.hpp"
#include "gorun_auth/auth_records.hpp"
#include "gorun_auth/sign_in_state.hpp"
#include "platform/secret_store.hpp"

#include <string>

namespace yeru::gorun_auth {

struct SignInContext {
  const framework::PathResolver& paths;
  SignInState& state;
  platform::SecretStore& secrets;
};

// Turns the authorization code into tokens, fetches the profile and stores the sign-in.
Result<AuthStatus> exchange_code(const SignInContext& context, const std::string& code, const std::string& verifier);
// Renews the access token with the stored refresh token (refresh_stored_auth).
Result<AuthStatus> refresh_sign_in(const SignInContext& context);
// Whether the user is signed in, refreshing an expired access token first.
Result<AuthStatus> sign_in_status(const SignInContext& context);
// Deletes the sign-in file; work under way writes nothing back.
Status sign_out(const SignInContext& context);

}  // namespace yeru::gorun_auth
