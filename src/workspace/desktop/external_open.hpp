#pragma once
// Opening in other programs: a folder in the file manager (created first when missing), and
// an office document, PDF or HTML file in the program associated with its type. Only the
// listed document types are opened; notes, images, programs and scripts never are.

#include "framework/command_call.hpp"
#include "platform/opener.hpp"

#include <string>
#include <string_view>

namespace yeru::workspace {

// Whether open_external_file takes a file with this extension (compared in ASCII lower case).
bool is_openable_extension(std::string_view extension);

Status open_folder(platform::Opener& opener, const std::string& path);
Status open_external_file(platform::Opener& opener, const std::string& path);

framework::CommandResult open_folder_command(framework::CommandCall& call);
framework::CommandResult open_external_file_command(framework::CommandCall& call);

}  // namespace yeru::workspace
