#pragma once
// How the desktop hands things to the program: the yeru URI scheme, the folder "Open With"
// entry, the Markdown default and the desktop's chooser for it. The desktop's own files are
// the only state (platform::DesktopRegistration); the chooser is the managed
// platform::DefaultAppChooser.

#include "framework/command_call.hpp"

#include <string_view>

namespace yeru::shell {

// The file the chooser is shown for (one per chooser, each in a folder of its own in the
// private temporary folder), and its 50 bytes.
inline constexpr std::string_view default_reader_file_name = "yeru-default-reader.md";
inline constexpr std::string_view default_reader_content = "# Yeru\n\n用于选择 .md 的默认打开方式。\n";

framework::CommandResult set_folder_context_menu_command(framework::CommandCall& call);
framework::CommandResult uri_scheme_status_command(framework::CommandCall& call);
framework::CommandResult set_uri_scheme_registered_command(framework::CommandCall& call);
framework::CommandResult is_default_md_reader_command(framework::CommandCall& call);
// Answers when the chooser closes: null for a choice and for a cancel.
framework::CommandResult open_default_apps_command(framework::CommandCall& call);

}  // namespace yeru::shell
