// The program's commands: name, mode and handler. A name that is not here is answered by the
// bridge as not found.

#include "gorun_auth/auth_commands.hpp"
#include "lan_share/share_commands.hpp"
#include "plugin_http/image_fetch.hpp"
#include "plugin_http/plugin_request.hpp"
#include "plugin_http/policy_commands.hpp"
#include "shell/tray_and_menu/app_menu.hpp"
#include "shell/capture/capture_commands.hpp"
#include "shell/desktop_integration/desktop_integration_commands.hpp"
#include "shell/dispatcher.hpp"
#include "shell/diagnostics/diagnostics_commands.hpp"
#include "shell/diagnostics/ui_freeze_watchdog.hpp"
#include "shell/launch/launch_requests.hpp"
#include "shell/main_window/main_window_commands.hpp"
#include "shell/desktop_integration/secret_commands.hpp"
#include "shell/shortcuts/shortcut_commands.hpp"
#include "shell/utility_commands.hpp"
#include "tool_runtime/acquisition_commands.hpp"
#include "tool_runtime/policy_commands.hpp"
#include "tool_runtime/process_commands.hpp"
#include "tool_runtime/query_commands.hpp"
#include "workspace/desktop/default_folders.hpp"
#include "workspace/desktop/external_open.hpp"
#include "workspace/file_commands.hpp"
#include "workspace/listing_commands.hpp"
#include "workspace/other_platform_commands.hpp"
#include "workspace/pdf/pdf_commands.hpp"
#include "workspace/search/text_search_command.hpp"
#include "workspace/watch/watch_commands.hpp"

#include <array>

namespace yeru::shell {

namespace {

using enum CommandMode;
using namespace workspace;

// Each row ties the name a caller sends to a mode and the address of a handler, so adding a
// command means one row here plus the include that declares its handler. std::to_array works out
// the length, which leaves no count to keep in step. Handlers in workspace are written bare thanks
// to the using directive above, while those of lan_share, tool_runtime, gorun_auth and plugin_http
// carry their namespace. Nothing here compares names, so a new row needs a name that no other row
// uses. The array is constexpr: a row can hold only constants, not a handler chosen at run time.
constexpr auto commands = std::to_array<CommandEntry>({
    {"process_started_ms", sync, &process_started_ms_command},
    {"startup_flags", sync, &startup_flags_command},
    {"read_clipboard", sync, &read_clipboard_command},
    // the secret store; answered when the store has answered
    {"secret_get", sync, &secret_get_command},
    {"secret_set", sync, &secret_set_command},
    {"secret_delete", sync, &secret_delete_command},
    {"set_menu_shortcuts", sync, &set_menu_shortcuts_command},
    // quick capture
    {"open_capture_window", sync, &open_capture_window_command},
    {"take_capture_source", sync, &take_capture_source_command},
    {"read_capture_source", sync, &read_capture_source_command},
    // global shortcuts
    {"set_capture_shortcut", sync, &set_capture_shortcut_command},
    {"set_summon_shortcut", sync, &set_summon_shortcut_command},
    // desktop integration; open_default_apps answers when its dialog closes
    {"set_folder_context_menu", sync, &set_folder_context_menu_command},
    {"uri_scheme_status", sync, &uri_scheme_status_command},
    {"set_uri_scheme_registered", sync, &set_uri_scheme_registered_command},
    {"is_default_md_reader", sync, &is_default_md_reader_command},
    {"open_default_apps", sync, &open_default_apps_command},
    // launch requests and the main window
    {"take_pending_path", sync, &take_pending_path_command},
    {"take_pending_uri", sync, &take_pending_uri_command},
    {"show_main_window", sync, &show_main_window_command},
    {"reveal_main_window", sync, &reveal_main_window_command},
    {"set_window_background", sync, &set_window_background_command},
    {"save_window_state_now", sync, &save_window_state_now_command},
    {"system_theme", sync, &system_theme_command},
    {"set_background_mode", sync, &set_background_mode_command},
    {"hold_close", sync, &hold_close_command},
    {"open_devtools", sync, &open_devtools_command},
    // the page's heartbeat and the diagnostics logs
    {"heartbeat", sync, &heartbeat_command},
    {"set_diagnostics_enabled", sync, &set_diagnostics_enabled_command},
    {"read_native_diagnostics", sync, &read_native_diagnostics_command},
    {"read_native_perf", sync, &read_native_perf_command},
    {"diagnostics_dir", sync, &diagnostics_dir_command},
    {"clear_native_diagnostics", sync, &clear_native_diagnostics_command},
    // workspace files
    {"read_text_file", sync, &read_text_file_command},
    {"read_document", sync, &read_document_command},
    {"write_text_file", sync, &write_text_file_command},
    {"read_file_bytes", sync, &read_file_bytes_command},
    {"write_file_bytes", sync, &write_file_bytes_command},
    {"stat_file", sync, &stat_file_command},
    {"make_dir", sync, &make_dir_command},
    {"rename_path", sync, &rename_path_command},
    {"remove_path", sync, &remove_path_command},
    {"canonicalize_path", sync, &canonicalize_path_command},
    {"path_presence", sync, &path_presence_command},
    {"file_identity", sync, &file_identity_command},
    {"temp_file_dir", sync, &temp_file_dir_command},
    {"list_dir", async, &list_dir_command},
    {"scan_tree", async, &scan_tree_command},
    {"read_text_many", async, &read_text_many_command},
    // workspace watching and search
    {"watch_workspace", sync, &watch_workspace_command},
    {"unwatch_workspace", sync, &unwatch_workspace_command},
    {"watch_aux_dir", sync, &watch_aux_dir_command},
    {"scan_workspace_text", async, &scan_workspace_text_command},
    // default folders, opening in other programs, PDF
    {"mobile_notes_dir", sync, &mobile_notes_dir_command},
    {"default_vault_dir", sync, &default_vault_dir_command},
    {"open_folder", sync, &open_folder_command},
    {"open_external_file", sync, &open_external_file_command},
    {"pdf_add_bookmarks", sync, &pdf_add_bookmarks_command},
    {"print_pdf", async, &print_pdf_command},
    // features of other platforms
    {"saf_available", async, &saf_available_command},
    {"saf_device_profile", async, &saf_device_profile_command},
    {"saf_scan_tree", async, &saf_scan_tree_command},
    {"saf_read_text_many", async, &saf_read_text_many_command},
    {"saf_read_text_slice", async, &saf_read_text_slice_command},
    {"saf_read_bytes", async, &saf_read_bytes_command},
    {"saf_stat", async, &saf_stat_command},
    {"saf_write_text", async, &saf_write_text_command},
    {"saf_create_folder", async, &saf_create_folder_command},
    {"saf_rename", async, &saf_rename_command},
    {"saf_remove", async, &saf_remove_command},
    {"pdf_probe", async, &pdf_probe_command},
    {"pdf_export_macos", async, &pdf_export_macos_command},
    {"print_document", sync, &print_document_command},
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
    // plugin tools
    {"tool_declare", sync, &tool_runtime::tool_declare_command},
    {"tool_grant", sync, &tool_runtime::tool_grant_command},
    {"tool_revoke", sync, &tool_runtime::tool_revoke_command},
    {"tool_policy", sync, &tool_runtime::tool_policy_command},
    {"tool_set_source", sync, &tool_runtime::tool_set_source_command},
    // account sign-in
    {"gorun_auth_status", async, &gorun_auth::gorun_auth_status_command},
    {"gorun_oauth_exchange", async, &gorun_auth::gorun_oauth_exchange_command},
    {"gorun_auth_refresh", async, &gorun_auth::gorun_auth_refresh_command},
    {"gorun_logout", sync, &gorun_auth::gorun_logout_command},
    // plugin network access and remote images
    {"plugin_net_declare", sync, &plugin_http::plugin_net_declare_command},
    {"plugin_net_grant", sync, &plugin_http::plugin_net_grant_command},
    {"plugin_net_revoke", sync, &plugin_http::plugin_net_revoke_command},
    {"plugin_http_request", async, &plugin_http::plugin_http_request_command},
    {"fetch_remote_image", async, &plugin_http::fetch_remote_image_command},
    {"tool_get", async, &tool_runtime::tool_get_command},
    {"tool_spawn", sync, &tool_runtime::tool_spawn_command},
    {"tool_write", sync, &tool_runtime::tool_write_command},
    {"tool_end", sync, &tool_runtime::tool_end_command},
    {"tool_kill", sync, &tool_runtime::tool_kill_command},
    {"tool_list", async, &tool_runtime::tool_list_command},
    {"tool_probe", async, &tool_runtime::tool_probe_command},
});

}  // namespace

// Hands out a view, not a copy. The array has static storage, so the span and the entries it
// points to stay valid until the program ends, and the array can stay private to this unnamed
// namespace. The span carries the length with it, so callers follow added or removed rows without
// a change. The entries are const and can be read from several threads without a lock.
std::span<const CommandEntry> command_table() { return commands; }

}  // namespace yeru::shell
