#pragma once
// The desktop program once the launcher has claimed the single instance: the application
// context, the desktop backend, the one start-up (start_up.hpp) with the desktop's own
// services, then the event loop.

#include "framework/app.hpp"
#include "shell/launch/launcher.hpp"
#include "shell/setup/start_up.hpp"

#include <functional>

namespace yeru::shell {

// Who watches a start from outside (the desktop test driver): `started` runs once on the
// main thread, before the loop, when the application and its states are set up.
struct RunObserver {
  std::function<void(const framework::App&, const StartedApp&)> started;
};

// Runs the program and ends the process with the event loop's exit code (or 101 when the
// application context or the application cannot be built). Main thread; does not return.
// `claim` is what the launcher claimed; the program serves second starts with it.
[[noreturn]] void run(int argc, char** argv, LauncherClaim& claim, RunObserver observer = {});

}  // namespace yeru::shell
