#pragma once
// The asynchronous listing commands: one folder level, the workspace tree, and a batch of
// text files. Each reads its arguments in its runtime task and does the file-system work on
// the blocking pool.

#include "framework/command_call.hpp"

namespace yeru::workspace {

void list_dir_command(framework::CommandCall call);
void scan_tree_command(framework::CommandCall call);
void read_text_many_command(framework::CommandCall call);

}  // namespace yeru::workspace
