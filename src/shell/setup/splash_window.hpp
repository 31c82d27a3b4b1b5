#pragma once
// The splash window: a small see-through page above the other windows, shown from start-up
// (once its page has painted) until the main window is revealed (the reveal closes it), never
// in the taskbar and never taking the focus. Starts in the background or minimized go
// without it.

#include "framework/app.hpp"
#include "framework/webview.hpp"
#include "framework/window.hpp"
#include "shell/launch/launch_flags.hpp"

#include <string_view>

namespace yeru::shell {

inline constexpr std::string_view splash_label = "splash";

framework::WindowSpec splash_window_spec();

// Creates the splash unless a switch asks for a quiet start or a splash exists. A failure is
// one line on standard error and start-up goes on without it; a main window already visible
// closes it at once. Main thread.
void show_splash(const framework::App& app, LaunchFlags flags);

// The splash closes itself when its page finishes loading after the main window was shown.
void on_splash_page_load(const framework::App& app, framework::PageLoadStage stage);

}  // namespace yeru::shell
