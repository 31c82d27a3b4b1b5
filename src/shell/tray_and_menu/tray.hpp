#pragma once
// The tray icon: left click (activate) brings the main window forward; its menu shows the
// main window, opens quick capture, or quits.

#include "framework/app.hpp"
#include "framework/tray.hpp"

#include <optional>
#include <string_view>

namespace yeru::shell {

inline constexpr std::string_view tray_tooltip = "Yeru";

// The menu's items, in the order shown: show, capture, quit.
std::vector<framework::MenuItem> tray_menu_items();

// Builds the tray with `icon` (the default window icon). Without an icon there is no tray, and
// that is no failure; a tray the desktop cannot show is logged and the program goes on.
// Fails only when the menu cannot be made. Any thread.
Status build_tray(const framework::App& app, std::optional<framework::TrayImage> icon);

// The handlers, by the item's exact id and by the icon event. Main thread.
void on_tray_menu_event(const framework::App& app, const std::string& id);
void on_tray_icon_event(const framework::App& app, const framework::TrayIconEvent& event);

}  // namespace yeru::shell
