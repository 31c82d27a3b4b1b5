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

// What is done before the opener is asked: the folder created (with its parents) and there;
// the file an existing regular file of an openable extension. Errors are "{path}: {reason}".
Status prepare_folder(const std::string& path);
Status check_external_file(const std::string& path);

// Answer later, once the desktop took the request (the opener's callback settles the call).

framework::CommandResult open_folder_command(framework::CommandCall& call);
framework::CommandResult open_external_file_command(framework::CommandCall& call);

}  // namespace yeru::workspace
