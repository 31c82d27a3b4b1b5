#pragma once
// Small commands that belong to no feature: facts about this start of the program and the
// clipboard's text.

#include "framework/command_call.hpp"
#include "shell/launch/launch_flags.hpp"

#include <optional>
#include <string>
#include <vector>

namespace yeru::shell {

// What startup_flags reads, gathered afresh on each call.
struct StartupSources {
  std::vector<std::string> args;              // the process's command line, program path first
  std::optional<std::string> safe_mode_env;   // YERU_SAFE_MODE, when set
  std::optional<std::string> executable;      // the running program's full path
  LaunchFlags launch;
};

StartupSources current_startup_sources();

// {"safeMode", "portable", "background", "minimized"}.
Json startup_flags_json(const StartupSources& sources);

framework::CommandResult process_started_ms_command(framework::CommandCall& call);
framework::CommandResult startup_flags_command(framework::CommandCall& call);
framework::CommandResult read_clipboard_command(framework::CommandCall& call);

}  // namespace yeru::shell
