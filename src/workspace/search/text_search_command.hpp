#pragma once
// scan_workspace_text: asynchronous; the search runs as one job on the blocking pool, which
// starts the search's own workers and waits for them before answering.

#include "framework/command_call.hpp"

namespace yeru::workspace {

framework::CommandResult scan_workspace_text_command(framework::CommandCall& call);

}  // namespace yeru::workspace
