#pragma once
// The host's LAN share commands. Each reads LanShareState (injected) and its arguments, does
// the work, and answers; the asynchronous ones move blocking work to the blocking pool and
// answer from there.

#include "framework/command_call.hpp"

namespace yeru::lan_share {

framework::CommandResult lan_share_start_command(framework::CommandCall& call);             // async; "root"
framework::CommandResult lan_share_stop_command(framework::CommandCall& call);              // sync
framework::CommandResult lan_share_status_command(framework::CommandCall& call);            // async
framework::CommandResult lan_share_regenerate_token_command(framework::CommandCall& call);  // async
// async; "requestId", "allow", "permission"?
framework::CommandResult lan_share_pair_decision_command(framework::CommandCall& call);
// async; "deviceId", "permission"
framework::CommandResult lan_share_set_device_permission_command(framework::CommandCall& call);
framework::CommandResult lan_share_revoke_device_command(framework::CommandCall& call);  // async; "deviceId"
framework::CommandResult lan_share_revoke_all_command(framework::CommandCall& call);     // async
framework::CommandResult lan_share_set_host_locked_command(framework::CommandCall& call);  // async; "locked"

}  // namespace yeru::lan_share
