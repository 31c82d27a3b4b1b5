#include "shell/tray_and_menu/tray.hpp"

#include "shell/capture/capture_window.hpp"
#include "shell/main_window/main_window.hpp"

#include <cstdio>

namespace yeru::shell {

using framework::MenuItem;
using framework::TrayIconEvent;

std::vector<MenuItem> tray_menu_items() {
  return {MenuItem::custom("show", "\u663e\u793a Yeru"), MenuItem::custom("capture", "\u5feb\u901f\u6355\u83b7"),
          MenuItem::custom("quit", "\u9000\u51fa")};
}

Status build_tray(const framework::App& app, std::optional<framework::TrayImage> icon) {
  framework::TraySpec spec;
  spec.menu = tray_menu_items();
  TRY(framework::prepare_menu(framework::Menu{spec.menu}));
  if (!icon) return ok_status();
  spec.icon = std::move(icon);
  spec.tooltip = std::string(tray_tooltip);
  // The menu opens on the right button; a left click is the icon's own action.
  spec.menu_on_left_click = false;
  // The application holds the tray and so its handlers: they must not hold the application.
  spec.on_menu_item = [weak = app.weak()](const std::string& id) {
    if (const auto live = weak.lock()) on_tray_menu_event(*live, id);
  };
  spec.on_icon_event = [weak = app.weak()](const TrayIconEvent& event) {
    if (const auto live = weak.lock()) on_tray_icon_event(*live, event);
  };
  if (auto tray = app.create_tray(std::move(spec)); !tray) {
    std::fprintf(stderr, "[yeru] tray: %s\n", tray.error().c_str());
  }
  return ok_status();
}

void on_tray_menu_event(const framework::App& app, const std::string& id) {
  if (id == "capture") {
    // The tray's capture leaves the noted capture source as it is.
    spawn_capture_window_thread(app);
  } else if (id == "show") {
    focus_main_window(app);
  } else if (id == "quit") {
    app.exit(0);
  }
}

void on_tray_icon_event(const framework::App& app, const TrayIconEvent& event) {
  if (event.kind == TrayIconEvent::Kind::click && event.button == framework::MouseButton::left) {
    focus_main_window(app);
  }
}

}  // namespace yeru::shell
