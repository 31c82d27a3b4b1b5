#pragma once
// The application menu (File, Edit, View, Help). The native side gives its items no
// behaviour: every activation goes to the front end as "yeru:menu" with the item's id. The
// front end sends its own key bindings with set_menu_shortcuts, in its notation ("Mod-Shift-p"),
// which resolve_menu_accelerator turns into the menu's ("CmdOrCtrl+Shift+P").

#include "core/json.hpp"
#include "framework/app.hpp"
#include "framework/command_call.hpp"
#include "framework/menu.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace yeru::shell {

inline constexpr std::string_view menu_event = "yeru:menu";

// The accelerator of the item `id`: `default_accelerator` when the overrides hold no entry for
// it, else the entry translated from the front end's notation, or none when the entry is
// empty or not understood.
std::optional<std::string> resolve_menu_accelerator(const StringMap& overrides, std::string_view id,
                                                    std::string_view default_accelerator);

// The menu with these overrides; items without a default accelerator never get one.
framework::Menu build_app_menu(const StringMap& overrides);

// Forwards every activation of the application menu to the pages as "yeru:menu". Start-up.
void install_app_menu_handler(const framework::App& app);

// Replaces the application menu with one built from `shortcuts`; a failure keeps the old one.
framework::CommandResult set_menu_shortcuts_command(framework::CommandCall& call);

}  // namespace yeru::shell
