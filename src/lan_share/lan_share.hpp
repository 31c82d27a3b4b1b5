#pragma once
// The LAN share: an HTTP server on the host's private-LAN address through which paired
// browsers reach the workspace, and the host commands that control it.

#include "lan_share/lan_share_state.hpp"
#include "lan_share/share_commands.hpp"
