#pragma once
// The front end's commands for the main window and its own window: the reveal, background
// colour, explicit state saves, theme, background mode, holding a close, developer tools.

#include "framework/command_call.hpp"

#include <optional>
#include <string_view>

namespace yeru::shell {

// "#rrggbb" with white space around and any number of leading "#": the colour, or the
// command's error text.
Result<framework::Rgba> parse_background_color(std::string_view text);

framework::CommandResult reveal_main_window_command(framework::CommandCall& call);
framework::CommandResult set_window_background_command(framework::CommandCall& call);
framework::CommandResult save_window_state_now_command(framework::CommandCall& call);
framework::CommandResult system_theme_command(framework::CommandCall& call);
framework::CommandResult set_background_mode_command(framework::CommandCall& call);
framework::CommandResult hold_close_command(framework::CommandCall& call);
framework::CommandResult open_devtools_command(framework::CommandCall& call);

}  // namespace yeru::shell
