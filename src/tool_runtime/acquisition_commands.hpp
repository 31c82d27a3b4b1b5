#pragma once
// tool_get: makes one catalog tool usable by one plugin, from the system or downloaded.

#include "framework/command_call.hpp"

namespace yeru::tool_runtime {

// Asynchronous: answers later, once the catalog is settled and the tool found or installed.
framework::CommandResult tool_get_command(framework::CommandCall& call);

}  // namespace yeru::tool_runtime
