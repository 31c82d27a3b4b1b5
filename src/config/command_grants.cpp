/*
 * Expands a compact list of plugins, windows and commands into the table that maps each command
 * key to its grants. build_command_grant_table goes through the rows once per window, forms each
 * key, works out how many grants it gets and with which scope ids, and appends them. Each grant
 * carries one pattern, compiled from the window's label. grant_matches is the reading side and
 * tests a label against those patterns. The order of the grants comes from the window loop and
 * from the order of the scope ids.
 */
#include "config/command_grants.hpp"

#include "framework/plugin_command.hpp"

#include <algorithm>
#include <initializer_list>

namespace yeru::config {
namespace {

// Bit flags, so that one row can name both windows: 3 is 1 | 2. In the capture pass, a row for
// main only gives 2 & 1 = 0 and is skipped, while a row for both gives 3 & 1 = 1 and is used.
enum WindowSet : unsigned { capture_window = 1, main_window = 2, both_windows = 3 };

// A plugin has more than one row when its commands go to different windows, as with "window" and
// "webview". A command listed in two rows that cover the same window would get a grant from each.
struct GrantRow {
  std::string_view plugin;
  WindowSet windows;
  std::initializer_list<std::string_view> commands;
};

// The core plugins' default sets go to both windows; a few window and webview commands to
// one; the other plugins' default sets to `main` only. The app plugin's
// `framework_version` answers our framework's own version.
const GrantRow grant_rows[] = {
    {"app", both_windows,
     {"bundle_type", "framework_version", "identifier", "name", "register_listener", "remove_listener",
      "supports_multiple_windows", "version"}},
    {"event", both_windows, {"emit", "emit_to", "listen", "unlisten"}},
    {"image", both_windows, {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu", both_windows,
     {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
      "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
      "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
      "text"}},
    {"path", both_windows,
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"resources", both_windows, {"close"}},
    {"tray", both_windows,
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
      "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"webview", both_windows, {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"webview", main_window, {"set_webview_zoom"}},
    {"window", both_windows,
     {"activity_name", "available_monitors", "close", "current_monitor", "cursor_position", "get_all_windows",
      "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
      "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
      "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
      "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "start_dragging", "theme", "title"}},
    {"window", main_window, {"minimize", "start_resize_dragging", "toggle_maximize"}},
    {"window", capture_window,
     {"hide", "set_focus", "set_min_size", "set_position", "set_resizable", "set_size", "show"}},
    {"dialog", main_window, {"message", "open", "save"}},
    {"http", main_window, {"fetch", "fetch_cancel", "fetch_send", "fetch_read_body", "fetch_cancel_body"}},
    {"notification", main_window,
     {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
      "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
      "register_listener", "remove_active", "remove_listener", "request_permission", "show"}},
    {"opener", main_window, {"open_url", "reveal_item_in_dir"}},
    {"process", main_window, {"exit", "restart"}},
    {"updater", main_window, {"check", "download", "download_and_install", "install"}},
    {"window-state", main_window, {"filename", "restore_state", "save_window_state"}},
};

// The capture window holds these twice (two permissions of its own grant them); two identical
// grants act as one.
constexpr std::string_view capture_twice[] = {
    "plugin:event|emit",           "plugin:event|emit_to",         "plugin:event|listen",
    "plugin:event|unlisten",       "plugin:window|current_monitor", "plugin:window|outer_position",
    "plugin:window|outer_size",
};

// The URL scopes of `main`'s grants: one for the opener, two per HTTP command (0: none).
struct ScopedKey {
  // The full key, compared as text with what plugin_command_key returns. A key that matches no
  // command has no effect, and the command meant by it would keep an unscoped grant, with which
  // the URL checks refuse everything.
  std::string_view key;
  std::uint64_t first_scope;
  std::uint64_t second_scope;
};
// Each command has its own ids, and the smaller comes first because the grants are appended in
// this order. For "plugin:http|fetch" that gives a grant with scope 2, then one with scope 7.
constexpr ScopedKey main_scopes[] = {
    {"plugin:opener|open_url", 1, 0},        {"plugin:http|fetch", 2, 7},
    {"plugin:http|fetch_cancel", 3, 8},      {"plugin:http|fetch_send", 4, 9},
    {"plugin:http|fetch_read_body", 5, 10},  {"plugin:http|fetch_cancel_body", 6, 11},
};

// The label is compiled as a glob, but "capture" and "main" hold no wildcard characters, so each
// pattern matches exactly its own label.
Result<CommandGrant> window_grant(std::string_view label, std::optional<std::uint64_t> scope_id) {
  CommandGrant grant;
  grant.window_patterns.push_back(TRY(Glob::compile(label)));
  grant.scope_id = scope_id;
  return grant;
}

}  // namespace

// Example: "plugin:event|emit" gets two unscoped grants in the capture pass and one in the main
// pass, three in all. "plugin:opener|open_url" is skipped in the capture pass and gets a single
// grant, with scope 1, in the main pass.
Result<CommandGrantTable> build_command_grant_table() {
  CommandGrantTable table;
  // Capture grants first, so that they stand before main's within every key.
  for (const WindowSet window : {capture_window, main_window}) {
    const std::string_view label = window == capture_window ? "capture" : "main";
    for (const auto& row : grant_rows) {
      if ((row.windows & window) == 0) continue;
      for (const auto command : row.commands) {
        std::string key = framework::plugin_command_key(row.plugin, command);
        // One element here becomes one grant below. The single empty id is the default: a command
        // in neither special list gets one unscoped grant.
        std::vector<std::optional<std::uint64_t>> scopes{std::nullopt};
        if (window == capture_window &&
            std::find(std::begin(capture_twice), std::end(capture_twice), key) != std::end(capture_twice)) {
          scopes.push_back(std::nullopt);
        }
        // Limited to the main pass, so a capture grant never carries a URL scope.
        if (window == main_window) {
          for (const auto& scoped : main_scopes) {
            if (scoped.key != key) continue;
            // Replaces the default element instead of adding to it, so no unscoped grant is left
            // beside the scoped ones.
            scopes = {scoped.first_scope};
            if (scoped.second_scope != 0) scopes.push_back(scoped.second_scope);
          }
        }
        // Creates the list the first time a key appears; the main pass then appends to what the
        // capture pass left there.
        auto& grants = table[key];
        for (const auto& scope : scopes) grants.push_back(TRY(window_grant(label, scope)));
      }
    }
  }
  return table;
}

// One matching pattern is enough, and a grant with no patterns admits no window.
bool grant_matches(const CommandGrant& grant, std::string_view window_label) {
  return std::any_of(grant.window_patterns.begin(), grant.window_patterns.end(),
                     [&](const Glob& pattern) { return pattern.matches(window_label); });
}

}  // namespace yeru::config
