/*
 * Registers the main window's life and the freeze watchdog on one shared clock, with the crash log
 * set up in between.
 */
#include "shell/setup/shell_setup.hpp"

#include "shell/diagnostics/crash_log.hpp"
#include "shell/diagnostics/diagnostics_log.hpp"
#include "shell/diagnostics/ui_freeze_watchdog.hpp"
#include "shell/main_window/main_window.hpp"

#include <filesystem>
#include <system_error>

namespace yeru::shell {

Status manage_shell_states(const framework::App& app, ShellSetup setup) {
  auto clock = setup.clock ? setup.clock : make_system_clock(app.weak());
  TRY(manage_main_window_life(app, clock, setup.flags, setup.window_state));
  // The crash log needs its folder; without one no crash hook is installed.
  if (auto folder = app.paths().app_data_dir(); folder && setup.install_crash_log) {
    std::error_code error;
    // A folder that already exists is no error; a failure to create it lands in `error`, costs
    // only the crash log and lets start-up go on.
    std::filesystem::create_directories(*folder, error);
    if (!error) install_crash_log(*folder / crash_log_name);
  }
  TRY(start_ui_freeze_watchdog(app, clock));
  return ok_status();
}

}  // namespace yeru::shell
