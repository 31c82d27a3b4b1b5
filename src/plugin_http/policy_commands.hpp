#pragma once
// The plugins' network policies: declare, grant and revoke. Synchronous; they cannot fail
// beyond their argument errors.

#include "framework/command_call.hpp"

namespace yeru::plugin_http {

framework::CommandResult plugin_net_declare_command(framework::CommandCall& call);
framework::CommandResult plugin_net_grant_command(framework::CommandCall& call);
framework::CommandResult plugin_net_revoke_command(framework::CommandCall& call);

}  // namespace yeru::plugin_http
