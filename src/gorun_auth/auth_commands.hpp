#pragma once
// The sign-in commands. The three that may go to the network (gorun_oauth_exchange,
// gorun_auth_refresh, gorun_auth_status) read their arguments, then move to the blocking pool
// and settle the call from there; gorun_logout answers at once.

#include "framework/command_call.hpp"

namespace yeru::gorun_auth {

framework::CommandResult gorun_auth_status_command(framework::CommandCall& call);
framework::CommandResult gorun_oauth_exchange_command(framework::CommandCall& call);
framework::CommandResult gorun_auth_refresh_command(framework::CommandCall& call);
framework::CommandResult gorun_logout_command(framework::CommandCall& call);

}  // namespace yeru::gorun_auth
