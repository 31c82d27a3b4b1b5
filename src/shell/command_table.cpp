// The program's commands: name, mode and handler. Commands whose handlers are not built yet
// are absent, so the bridge answers them as not found.

#include "lan_share/share_commands.hpp"
#include "shell/dispatcher.hpp"
#include "shell/main_window.hpp"
#include "shell/utility_commands.hpp"

#include <array>

namespace yeru::shell {

namespace {

using enum CommandMode;

constexpr auto commands = std::to_array<CommandEntry>({
    {"process_started_ms", sync, &process_started_ms_command},
    // Provisional one-time reveal (show and focus) until the setup hook and the clamp exist.
    {"reveal_main_window", sync, &reveal_main_window_command},
    // LAN share
    {"lan_share_start", async, &lan_share::lan_share_start_command},
    {"lan_share_stop", sync, &lan_share::lan_share_stop_command},
    {"lan_share_status", async, &lan_share::lan_share_status_command},
    {"lan_share_regenerate_token", async, &lan_share::lan_share_regenerate_token_command},
    {"lan_share_pair_decision", async, &lan_share::lan_share_pair_decision_command},
    {"lan_share_set_host_locked", async, &lan_share::lan_share_set_host_locked_command},
    {"lan_share_revoke_device", async, &lan_share::lan_share_revoke_device_command},
    {"lan_share_revoke_all", async, &lan_share::lan_share_revoke_all_command},
    {"lan_share_set_device_permission", async, &lan_share::lan_share_set_device_permission_command},
});

}  // namespace

std::span<const CommandEntry> command_table() { return commands; }

}  // namespace yeru::shell
