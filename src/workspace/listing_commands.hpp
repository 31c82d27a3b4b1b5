#pragma once
// The asynchronous listing commands: one folder level, the workspace tree, and a batch of
// text files. Each reads its arguments in its runtime task and hands the file-system work to
// the blocking pool, which settles the call.

#include "framework/command_call.hpp"
#include "workspace/file_access.hpp"

#include <cstddef>

namespace yeru::workspace {

framework::CommandResult list_dir_command(framework::CommandCall& call);
framework::CommandResult scan_tree_command(framework::CommandCall& call);
framework::CommandResult read_text_many_command(framework::CommandCall& call);

// The most a read_text_many answer holds, counted as it is sent (escapes included): what one
// whole read may take. A note that would take the answer past it answers null, as an
// unreadable one does; the notes after it are still read.
inline constexpr std::size_t text_many_answer_cap = workspace_file_cap;

}  // namespace yeru::workspace
