#pragma once
// The program's first steps, taken before the desktop libraries are loaded. Loading them
// (WebKitGTK, GTK and some two hundred libraries below them) costs far more than anything a
// second start does, so the executable links none of them: a start that finds the program
// running hands its command line over and ends here, and only a first start loads the rest
// of the program (the host module beside the executable) and runs it with the claimed
// instance.

#include "framework/single_instance.hpp"

#include <optional>

namespace yeru::shell {

// What the launcher found out: the instance it claimed, or none when it could not claim one
// (the reason is already on stderr; the program runs without the single instance then).
struct LauncherClaim {
  std::optional<framework::ClaimedInstance> instance;
};

// The host module's entry point, exported as `host_entry_name`; it does not return.
struct HostStart {
  int argc = 0;
  char** argv = nullptr;
  LauncherClaim claim;
};
using HostEntry = void (*)(HostStart*);
inline constexpr const char* host_entry_name = "yeru_host_run";

// The exit code of a program that could not start (or lost its way starting).
inline constexpr int fatal_exit_code = 101;
// The exit code of a start that found the program running but could not hand itself over.
inline constexpr int hand_over_failed_exit_code = 1;

// Ends the process at once with `exit_code`, its output flushed: worker threads of the
// runtime and the engine may still be running, and the managed states are not torn down one
// by one.
[[noreturn]] void end_process(int exit_code);

// Claims the single instance or hands this start to the running one (and ends the process
// with 0, or with hand_over_failed_exit_code and the reason on stderr when the hand-over
// failed: never a second program beside the first); the first start, or one that the
// running program let go while it quit and that found it gone, then loads `host_module` from
// the executable's folder and enters it. Never returns.
[[noreturn]] void launch(int argc, char** argv, const char* host_module);

}  // namespace yeru::shell
