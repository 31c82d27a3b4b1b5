#pragma once
// secret_get, secret_set and secret_delete: one secret per pair of service and account in the
// user's secret store (the platform's SecretStore, a managed state). Service and account are
// two attributes of their own, so no two pairs ever address the same secret. The calls run
// on the main thread and answer later, when the store has answered: the store may ask the user
// to unlock it, and the window must not freeze meanwhile.

#include "framework/command_call.hpp"
#include "platform/secret_store.hpp"

#include <string>
#include <string_view>

namespace yeru::shell {

// The schema of the program's items in the store.
inline constexpr std::string_view secret_schema = "com.yeru.editor.Secret";

framework::CommandResult secret_get_command(framework::CommandCall& call);
framework::CommandResult secret_set_command(framework::CommandCall& call);
framework::CommandResult secret_delete_command(framework::CommandCall& call);

// "keyring: {}" with the store's failure described.
std::string keyring_error_text(const platform::SecretError& error);

}  // namespace yeru::shell
