#pragma once
// The synchronous file commands: whole-file reads and writes, status, folders, renames,
// removal, canonical paths, presence, identity and the private temporary folder. Each runs
// on the thread that delivered the call and returns its answer.

#include "framework/command_call.hpp"

namespace yeru::workspace {

framework::CommandResult read_text_file_command(framework::CommandCall& call);
framework::CommandResult read_document_command(framework::CommandCall& call);
framework::CommandResult write_text_file_command(framework::CommandCall& call);
framework::CommandResult read_file_bytes_command(framework::CommandCall& call);
framework::CommandResult write_file_bytes_command(framework::CommandCall& call);
framework::CommandResult stat_file_command(framework::CommandCall& call);
framework::CommandResult make_dir_command(framework::CommandCall& call);
framework::CommandResult rename_path_command(framework::CommandCall& call);
framework::CommandResult remove_path_command(framework::CommandCall& call);
framework::CommandResult canonicalize_path_command(framework::CommandCall& call);
framework::CommandResult path_presence_command(framework::CommandCall& call);
framework::CommandResult file_identity_command(framework::CommandCall& call);
framework::CommandResult temp_file_dir_command(framework::CommandCall& call);

}  // namespace yeru::workspace
