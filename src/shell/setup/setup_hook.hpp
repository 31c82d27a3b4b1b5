#pragma once
// The set-up steps that run once the event loop is ready and the hidden main window exists,
// in their fixed order: the splash, the main window's webview settings, the reveal fallback,
// the main window's events, the tray, the application menu and the main window's chrome.
// The launch switches, the launch request, the crash log and the freeze watchdog are set
// before the loop starts (see run), so that no command can see them unset.

#include "framework/app.hpp"
#include "framework/tray.hpp"
#include "shell/launch/launch_flags.hpp"

#include <optional>

namespace yeru::shell {

struct SetupHookOptions {
  LaunchFlags flags;
  std::optional<framework::TrayImage> tray_icon;  // none: no tray
};

// Main thread, once. An error ends start-up ("Failed to setup app: {}"): only the tray's
// menu and the application menu can fail it; a tray the desktop cannot show does not.
Status setup_app(const framework::App& app, const SetupHookOptions& options);

}  // namespace yeru::shell
