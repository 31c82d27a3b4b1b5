#pragma once
// The set-up steps of the shell that the desktop program, the desktop test driver and the
// command driver share: the states of the main window's life and of the diagnostics, and
// the first start's launch requests.

#include "framework/app.hpp"
#include "framework/window_state.hpp"
#include "shell/launch/launch_flags.hpp"
#include "shell/shell_clock.hpp"

#include <memory>
#include <span>
#include <string>

namespace yeru::shell {

struct ShellSetup {
  std::shared_ptr<ShellClock> clock;  // none: the system clock
  LaunchFlags flags;
  std::shared_ptr<framework::WindowStatePlugin> window_state;  // none: nothing stored
  // The process-wide crash hooks; the program and its test drivers, not unit tests.
  bool install_crash_log = true;
};

// Registers the shell's states, after register_managed_states. Start-up, once.
Status manage_shell_states(const framework::App& app, ShellSetup setup);

}  // namespace yeru::shell
