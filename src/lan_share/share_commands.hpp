#pragma once
// The host's LAN share commands. Each reads LanShareState (injected) and its arguments, does
// the work, and answers; the asynchronous ones move blocking work to the blocking pool.

#include "framework/command_call.hpp"

namespace yeru::lan_share {

void lan_share_start_command(framework::CommandCall call);             // async; "root"
void lan_share_stop_command(framework::CommandCall call);              // sync
void lan_share_status_command(framework::CommandCall call);            // async
void lan_share_regenerate_token_command(framework::CommandCall call);  // async
void lan_share_pair_decision_command(framework::CommandCall call);     // async; "requestId", "allow", "permission"?
void lan_share_set_device_permission_command(framework::CommandCall call);  // async; "deviceId", "permission"
void lan_share_revoke_device_command(framework::CommandCall call);          // async; "deviceId"
void lan_share_revoke_all_command(framework::CommandCall call);             // async
void lan_share_set_host_locked_command(framework::CommandCall call);        // async; "locked"

}  // namespace yeru::lan_share
