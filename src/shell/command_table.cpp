// The program's commands: name, mode and handler. Commands whose handlers are not built yet
// are absent, so the bridge answers them as not found.

#include "lan_share/share_commands.hpp"
#include "shell/dispatcher.hpp"
#include "shell/main_window.hpp"
#include "shell/utility_commands.hpp"
#include "workspace/text_search_command.hpp"
#include "workspace/watch_commands.hpp"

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
    // workspace watching and search
    {"watch_workspace", sync, &workspace::watch_workspace_command},
    {"unwatch_workspace", sync, &workspace::unwatch_workspace_command},
    {"watch_aux_dir", sync, &workspace::watch_aux_dir_command},
    {"scan_workspace_text", async, &workspace::scan_workspace_text_command},
});

}  // namespace

std::span<const CommandEntry> command_table() { return commands; }

}  // namespace yeru::shell
