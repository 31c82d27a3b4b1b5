#pragma once
// The one start-up of the application, shared by the desktop program (run.cpp) and its test
// drivers: the plugins, the desktop's services, the managed states and the command bridge,
// each registered once and in its fixed order; then, once the event loop runs, the hidden main
// window and the setup hook. What differs between the desktop and the in-memory desktop comes
// in as DesktopServices; everything else is the same code.

#include "config/app_context.hpp"
#include "core/result.hpp"
#include "framework/app.hpp"
#include "framework/command_bridge.hpp"
#include "framework/global_shortcut.hpp"
#include "framework/single_instance.hpp"
#include "framework/window_state.hpp"
#include "platform/default_app_chooser.hpp"
#include "platform/foreground_window.hpp"
#include "platform/secret_store.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace yeru::shell {

// The services that need the desktop itself (GTK, the X11 display, the session bus).
struct DesktopServices {
  // The global-shortcut plugin, made with the handler it reports presses to.
  std::function<std::shared_ptr<framework::GlobalShortcuts>(framework::ShortcutHandler)> make_global_shortcuts;
  std::shared_ptr<platform::SecretStore> secret_store;
  std::shared_ptr<platform::ForegroundWindow> foreground_window;
  std::shared_ptr<platform::DefaultAppChooser> default_app_chooser;
};

struct StartUpOptions {
  std::shared_ptr<const config::AppContext> context;
  std::vector<std::string> args;  // the command line, the program path first
  std::string invoke_key;         // framework::generate_invoke_key()
  DesktopServices services;
  // The claimed single instance, which serves second starts; none: no second start reaches
  // this one.
  std::unique_ptr<framework::SingleInstance> instance;
  // The process-wide crash hooks (the command driver, a tool of tests, installs none).
  bool install_crash_log = true;
};

// What start-up made that the frame around it (the desktop program, a driver) keeps.
struct StartedApp {
  std::shared_ptr<const config::AppContext> context;
  std::shared_ptr<framework::CommandBridge> bridge;  // the desktop backend holds it weakly
  std::shared_ptr<framework::WindowStatePlugin> window_state;
  std::unique_ptr<framework::SingleInstance> instance;
};

// Everything before the event loop runs, on the thread that will run it. Once. Fails only
// when a state cannot be registered.
Result<StartedApp> start_up(const framework::App& app, StartUpOptions options);

// The first thing the running loop does, on the main thread: creates the hidden main window
// of the descriptor, restores its stored state and runs the setup hook. An error ends
// start-up ("Failed to setup app: {}").
Status open_main_window(const framework::App& app, const StartedApp& started);

}  // namespace yeru::shell
