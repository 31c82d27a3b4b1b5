#pragma once
// The synchronous file commands: whole-file reads and writes, status, folders, renames,
// removal, canonical paths, presence, identity and the private temporary folder. Each runs
// on the thread that delivered the call and settles it before returning.

#include "framework/command_call.hpp"

namespace yeru::workspace {

void read_text_file_command(framework::CommandCall call);
void read_document_command(framework::CommandCall call);
void write_text_file_command(framework::CommandCall call);
void read_file_bytes_command(framework::CommandCall call);
void write_file_bytes_command(framework::CommandCall call);
void stat_file_command(framework::CommandCall call);
void make_dir_command(framework::CommandCall call);
void rename_path_command(framework::CommandCall call);
void remove_path_command(framework::CommandCall call);
void canonicalize_path_command(framework::CommandCall call);
void path_presence_command(framework::CommandCall call);
void file_identity_command(framework::CommandCall call);
void temp_file_dir_command(framework::CommandCall call);

}  // namespace yeru::workspace
