#pragma once
// Small commands that belong to no feature: launch facts about this process.

#include "framework/command_call.hpp"

namespace yeru::shell {

framework::CommandResult process_started_ms_command(framework::CommandCall& call);

}  // namespace yeru::shell
