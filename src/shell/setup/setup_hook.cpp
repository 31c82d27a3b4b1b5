/*
 * Puts the splash up, then readies the main window and builds the tray and menu; with no window
 * labelled "main" the window steps are skipped and the rest still runs.
 */
#include "shell/setup/setup_hook.hpp"

#include "framework/webview.hpp"
#include "framework/window.hpp"
#include "shell/tray_and_menu/app_menu.hpp"
#include "shell/diagnostics/page_recovery.hpp"
#include "shell/main_window/main_window.hpp"
#include "shell/setup/splash_window.hpp"
#include "shell/tray_and_menu/tray.hpp"

namespace yeru::shell {

Status setup_app(const framework::App& app, const SetupHookOptions& options) {
  show_splash(app, options.flags);
  const auto main_window = app.window("main");
  if (main_window) {
    if (const auto webview = main_window->webview()) (void)webview->disable_browser_accelerator_keys();
  }
  start_reveal_fallback(app);
  if (main_window) {
    watch_main_window(app, main_window);
    recover_page_of(app, main_window);
  }
  // An error from either TRY returns at once, so the later steps, the main window's chrome among
  // them, do not run.
  TRY(build_tray(app, options.tray_icon));
  TRY(app.set_menu(build_app_menu({})));
  if (main_window) {
    // The main window's page draws its own chrome.
    (void)main_window->set_decorations(false);
    (void)main_window->remove_menu();
    clamp_main_window(app);
  }
  return ok_status();
}

}  // namespace yeru::shell
