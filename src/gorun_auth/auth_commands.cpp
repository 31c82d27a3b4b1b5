/*
 * Turns the page's sign-in calls into the operations of sign_in_flow. A handler reads its
 * arguments, gathers the paths, the shared SignInState and the secret store into a SignInContext,
 * and hands back the operation's outcome as JSON or as an error text.
 */
#include "gorun_auth/auth_commands.hpp"

#include "gorun_auth/sign_in_flow.hpp"

#include <exception>
#include <utility>

namespace yeru::gorun_auth {

using framework::AnswerLater;
using framework::CommandCall;
using framework::CommandResult;

namespace {

// Runs `work` on the blocking pool with the call's sign-in context and settles the call with
// its status. The states are looked up here, so a missing one fails the call at once.
template <class Work>
CommandResult answer_from_blocking_pool(CommandCall& call, Work work) {
  // Both are captured by reference below and must outlive the queued work; app and resolver are
  // copied, because the work may run after `call` is gone.
  SignInState& state = call.state<SignInState>();
  platform::SecretStore& secrets = call.state<platform::SecretStore>();
  call.app.runtime().spawn_blocking(
      [app = call.app, resolver = call.resolver, &state, &secrets, work = std::move(work)] {
        // An exception becomes a rejection here, so the page still gets its answer.
        try {
          const SignInContext context{app.paths(), state, secrets};
          const auto status = work(context);
          if (!status) return (void)resolver.reject(status.error());
          resolver.resolve(auth_status_json(*status));
        } catch (const std::exception& e) {
          resolver.reject(e.what());
        }
      });
  return AnswerLater{};
}

}  // namespace

CommandResult gorun_auth_status_command(CommandCall& call) {
  return answer_from_blocking_pool(call, [](const SignInContext& context) { return sign_in_status(context); });
}

CommandResult gorun_oauth_exchange_command(CommandCall& call) {
  // A missing argument returns from here, before any work is queued.
  auto code = TRY(call.require<std::string>("code"));
  auto verifier = TRY(call.require<std::string>("verifier"));
  return answer_from_blocking_pool(call, [code = std::move(code), verifier = std::move(verifier)](
                                             const SignInContext& context) { return exchange_code(context, code, verifier); });
}

CommandResult gorun_auth_refresh_command(CommandCall& call) {
  return answer_from_blocking_pool(call, [](const SignInContext& context) { return refresh_sign_in(context); });
}

CommandResult gorun_logout_command(CommandCall& call) {
  // Signing out takes no turn in sign_in_flow, so it does not queue behind a running refresh.
  const SignInContext context{call.app.paths(), call.state<SignInState>(), call.state<platform::SecretStore>()};
  TRY(sign_out(context));
  return Json(nullptr);
}

}  // namespace yeru::gorun_auth
