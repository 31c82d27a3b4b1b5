/*
 * Keeps the two launch switches in process-wide atomics, so that any thread can read them without
 * a lock. The command line is parsed separately from the storing.
 */
#include "shell/launch/launch_flags.hpp"

#include <algorithm>
#include <atomic>

namespace yeru::shell {

namespace {
std::atomic<bool> g_background{false};
std::atomic<bool> g_minimized{false};
}  // namespace

// The size test comes first because begin() + 1 is invalid for an empty list.
bool has_flag(std::span<const std::string> args, std::string_view flag) {
  return args.size() >= 2 && std::any_of(args.begin() + 1, args.end(), [&](const std::string& arg) { return arg == flag; });
}

LaunchFlags launch_flags_of(std::span<const std::string> args) {
  return LaunchFlags{.background = has_flag(args, "--background"), .minimized = has_flag(args, "--minimized")};
}

// The two stores are separate, so a concurrent reader could see one new and one old value; hence
// the call before other threads read.
void set_launch_flags(LaunchFlags flags) {
  g_background.store(flags.background, std::memory_order_release);
  g_minimized.store(flags.minimized, std::memory_order_release);
}

LaunchFlags launch_flags() {
  return LaunchFlags{.background = g_background.load(std::memory_order_acquire),
                     .minimized = g_minimized.load(std::memory_order_acquire)};
}

}  // namespace yeru::shell
