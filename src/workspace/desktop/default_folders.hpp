#pragma once
// The folders the program proposes: the first workspace's folder and the fixed notes folder,
// both named Yeru, inside the user's documents folder (or, for the workspace, the home
// folder when documents cannot take it).

#include "core/json.hpp"
#include "framework/command_call.hpp"
#include "platform/known_folders.hpp"

#include <string>

namespace yeru::workspace {

inline constexpr std::string_view app_folder_name = "Yeru";

// {path, base}: the created folder and "documents" or "home".
Result<Json> default_vault_dir(const platform::KnownFolders& folders);
// The created notes folder under documents.
Result<std::string> mobile_notes_dir(const platform::KnownFolders& folders);

framework::CommandResult default_vault_dir_command(framework::CommandCall& call);
framework::CommandResult mobile_notes_dir_command(framework::CommandCall& call);

}  // namespace yeru::workspace
