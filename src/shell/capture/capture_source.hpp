#pragma once
// The capture source: the title of the window that was in front when quick capture was
// summoned, kept in the managed state CaptureSource until the front end takes it.

#include "framework/app.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace yeru::shell {

// Longest title kept, in characters (Unicode scalar values).
inline constexpr std::size_t capture_title_limit = 120;

// The title as the capture source keeps it: trimmed of white space, none when empty or the
// program's own windows' title "Yeru", cut to capture_title_limit characters.
std::optional<std::string> capture_title_from(std::string_view raw_title);

// The title of the window in front now, by those rules; none where the system does not tell
// (no foreground-window service registered, Wayland). Main thread.
std::optional<std::string> foreground_window_title(const framework::App& app);

// Replaces the stored source (none empties it). Any thread.
void store_capture_source(const framework::App& app, std::optional<std::string> title);

}  // namespace yeru::shell
