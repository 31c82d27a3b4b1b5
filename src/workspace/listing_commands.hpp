#pragma once
// The asynchronous listing commands: one folder level, the workspace tree, and a batch of
// text files. Each reads its arguments in its runtime task and hands the file-system work to
// the blocking pool, which settles the call.

#include "framework/command_call.hpp"

namespace yeru::workspace {

framework::CommandResult list_dir_command(framework::CommandCall& call);
framework::CommandResult scan_tree_command(framework::CommandCall& call);
framework::CommandResult read_text_many_command(framework::CommandCall& call);

}  // namespace yeru::workspace
