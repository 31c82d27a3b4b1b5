#pragma once
// The quick-capture commands: open the capture window noting the window in front, and hand
// that note to the front end.

#include "framework/command_call.hpp"

namespace yeru::shell {

// Notes the title of the window in front as the capture source, queues a summon, answers null.
framework::CommandResult open_capture_window_command(framework::CommandCall& call);
// The noted title (then forgotten), or null.
framework::CommandResult take_capture_source_command(framework::CommandCall& call);
// The title of the window in front now, or null; the note is left alone.
framework::CommandResult read_capture_source_command(framework::CommandCall& call);

}  // namespace yeru::shell
