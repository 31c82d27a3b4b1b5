#include "shell/utility_commands.hpp"

#include "shell/process_start.hpp"

namespace yeru::shell {

framework::CommandResult process_started_ms_command(framework::CommandCall&) { return Json(process_start_ms()); }

}  // namespace yeru::shell
