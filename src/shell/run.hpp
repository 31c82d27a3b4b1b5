#pragma once
// Start-up of the desktop program: the single instance, the application context, the
// desktop backend with its plugins, managed states and command bridge, then the event loop.

namespace yeru::shell {

// Runs the program and ends the process with the event loop's exit code (or 101 when the
// application context or the application cannot be built). Main thread; does not return.
[[noreturn]] void run(int argc, char** argv);

}  // namespace yeru::shell
