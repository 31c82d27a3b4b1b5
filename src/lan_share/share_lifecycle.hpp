#pragma once
// Turning the share on and off.

#include "core/json.hpp"
#include "core/result.hpp"
#include "framework/app.hpp"

#include <string>

namespace yeru::lan_share {

class LanShareState;

// lan_share_start: the running share's status, or a new share on `root` and its status.
// Checks the folder, finds the LAN address (which must be private), listens on the first
// free port of the range, loads the paired devices and starts the server. Starts run one at
// a time, so concurrent callers all learn the port that is listening. Blocking.
Result<Json> start_share(const framework::App& app, LanShareState& state, const std::string& root);

// lan_share_stop: takes the running share out and signals its server to stop (the server
// drains in the background). Nothing happens when the share is off. Never waits.
void stop_share(LanShareState& state);

}  // namespace yeru::lan_share
