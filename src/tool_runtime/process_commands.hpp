#pragma once
// The tool process commands: start a resolved tool, write to its standard input, close it,
// end the tool's whole process tree (tool_kill answers once it is gone, or says which
// processes it could not end).

#include "framework/command_call.hpp"

namespace yeru::tool_runtime {

framework::CommandResult tool_spawn_command(framework::CommandCall& call);
framework::CommandResult tool_write_command(framework::CommandCall& call);
framework::CommandResult tool_end_command(framework::CommandCall& call);
framework::CommandResult tool_kill_command(framework::CommandCall& call);

}  // namespace yeru::tool_runtime
