#pragma once
// A page whose engine process ended on its own (a crash, the engine's memory limit) shows
// nothing: the end is written to crash.log (while diagnostics are on) and the page loaded
// again.

#include "framework/app.hpp"
#include "framework/window.hpp"

#include <memory>

namespace yeru::shell {

// Follows the page of `window` for the life of the window. Main thread or any.
void recover_page_of(const framework::App& app, const std::shared_ptr<framework::Window>& window);

}  // namespace yeru::shell
