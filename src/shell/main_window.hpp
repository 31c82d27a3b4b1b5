#pragma once
// The one-time reveal of the main window. Provisional: until the setup hook and the clamp
// exist, the reveal shows and focuses `main` once, when the page calls reveal_main_window
// or when the 8-second fallback fires, whichever comes first.

#include "framework/app.hpp"
#include "framework/command_call.hpp"

namespace yeru::shell {

// Shows and focuses `main` unless that has happened before. Without a main window it does
// nothing and a later call may still reveal. Any thread.
void reveal_main_window_once(const framework::App& app);

// Starts the thread that reveals the main window 8 seconds from now, unless it was revealed.
void start_reveal_fallback(framework::App app);

void reveal_main_window_command(framework::CommandCall call);

// Brings the main window forward at any time (tray, shortcuts): counts as its reveal, then
// unminimizes, shows and focuses it, and closes the splash window. Failures are ignored.
void focus_main_window(const framework::App& app);

}  // namespace yeru::shell
