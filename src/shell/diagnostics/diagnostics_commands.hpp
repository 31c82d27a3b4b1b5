#pragma once
// The front end's diagnostics commands: switching the logs on and off, reading them back
// (cut to their last 128000 characters), the folder that holds them, and clearing them.

#include "framework/command_call.hpp"

namespace yeru::shell {

framework::CommandResult set_diagnostics_enabled_command(framework::CommandCall& call);
framework::CommandResult read_native_diagnostics_command(framework::CommandCall& call);
framework::CommandResult read_native_perf_command(framework::CommandCall& call);
framework::CommandResult diagnostics_dir_command(framework::CommandCall& call);
framework::CommandResult clear_native_diagnostics_command(framework::CommandCall& call);

}  // namespace yeru::shell
