#pragma once
// The commands that set the global shortcuts; both answer null or the change's error text.

#include "framework/command_call.hpp"

namespace yeru::shell {

framework::CommandResult set_capture_shortcut_command(framework::CommandCall& call);
framework::CommandResult set_summon_shortcut_command(framework::CommandCall& call);

}  // namespace yeru::shell
