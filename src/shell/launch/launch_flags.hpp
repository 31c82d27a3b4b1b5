#pragma once
// The launch switches "--background" and "--minimized", set once by start-up before any
// command can arrive and read afterwards (the reveal, startup_flags).

#include <span>
#include <string>
#include <string_view>

namespace yeru::shell {

struct LaunchFlags {
  bool background = false;
  bool minimized = false;
};

// Whether some argument after the program path is exactly `flag` (byte for byte).
bool has_flag(std::span<const std::string> args, std::string_view flag);

// The switches of a command line (the program path first).
LaunchFlags launch_flags_of(std::span<const std::string> args);

// Start-up, once, before other threads read them.
void set_launch_flags(LaunchFlags flags);
// Any thread.
LaunchFlags launch_flags();

}  // namespace yeru::shell
