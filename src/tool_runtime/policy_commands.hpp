#pragma once
// The plugins' tool policies: declare, grant, revoke, read, and the source choice per tool.

#include "framework/command_call.hpp"

namespace yeru::tool_runtime {

framework::CommandResult tool_declare_command(framework::CommandCall& call);
framework::CommandResult tool_grant_command(framework::CommandCall& call);
framework::CommandResult tool_revoke_command(framework::CommandCall& call);
framework::CommandResult tool_policy_command(framework::CommandCall& call);
framework::CommandResult tool_set_source_command(framework::CommandCall& call);

}  // namespace yeru::tool_runtime
