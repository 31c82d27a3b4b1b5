#include "shell/utility_commands.hpp"

#include "shell/process_start.hpp"

namespace yeru::shell {

void process_started_ms_command(framework::CommandCall call) { call.resolver.resolve(Json(process_start_ms())); }

}  // namespace yeru::shell
