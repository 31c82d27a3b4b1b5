#pragma once
// The tool settings' two queries: a plugin's declared catalog tools with their state, and one
// tool looked at closely (its artefact size, a system copy, the source tool_get would use).

#include "framework/command_call.hpp"

namespace yeru::tool_runtime {

// Both asynchronous: they answer once the catalog is settled.
framework::CommandResult tool_list_command(framework::CommandCall& call);
framework::CommandResult tool_probe_command(framework::CommandCall& call);

}  // namespace yeru::tool_runtime
