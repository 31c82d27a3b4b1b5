#pragma once
// Commands of features other platforms' builds offer: the Android storage-access commands
// and macOS PDF export, probing and printing. Here each one checks its arguments like the
// real command would and then gives its fixed answer, so the front end can tell the feature
// is missing instead of getting "not found".

#include "core/json.hpp"
#include "framework/command_call.hpp"

namespace yeru::workspace {

// {"lowRam", "cores", "memoryClassMb", "scanWorkers", "readWorkers"} for a processor count
// (0 when the system does not tell, which counts as 4).
Json saf_device_profile(unsigned processor_count);

// Asynchronous.
framework::CommandResult saf_available_command(framework::CommandCall& call);
framework::CommandResult saf_device_profile_command(framework::CommandCall& call);
framework::CommandResult saf_scan_tree_command(framework::CommandCall& call);
framework::CommandResult saf_read_text_many_command(framework::CommandCall& call);
framework::CommandResult saf_read_text_slice_command(framework::CommandCall& call);
framework::CommandResult saf_read_bytes_command(framework::CommandCall& call);
framework::CommandResult saf_stat_command(framework::CommandCall& call);
framework::CommandResult saf_write_text_command(framework::CommandCall& call);
framework::CommandResult saf_create_folder_command(framework::CommandCall& call);
framework::CommandResult saf_rename_command(framework::CommandCall& call);
framework::CommandResult saf_remove_command(framework::CommandCall& call);
framework::CommandResult pdf_probe_command(framework::CommandCall& call);
framework::CommandResult pdf_export_macos_command(framework::CommandCall& call);

// Synchronous.
framework::CommandResult print_document_command(framework::CommandCall& call);

}  // namespace yeru::workspace
