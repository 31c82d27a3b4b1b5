#pragma once
// Where the quick-capture window goes: the monitor under the pointer, the reachability test
// of a window that is already somewhere, and centring. All sums are taken in 64 bits (a
// window far off screen must not overflow) and positions narrowed back at the end.

#include "framework/geometry.hpp"

#include <optional>
#include <span>
#include <vector>

namespace yeru::shell {

// Right and bottom edges: outside for a window that exists (half-open), inside for a new one.
enum class MonitorEdges { half_open, closed };

// The first monitor whose full rectangle holds the point.
std::optional<framework::Monitor> monitor_at(framework::PhysicalPosition point,
                                            std::span<const framework::Monitor> monitors, MonitorEdges edges);

// Whether an area of min(width, 48) x min(height, 48) of the window lies on one monitor.
bool overlaps_any_monitor(const framework::PhysicalRect& window, std::span<const framework::Monitor> monitors);

// The position that centres a window of this outer size on the monitor's full rectangle.
framework::PhysicalPosition centred_on(const framework::Monitor& monitor, framework::PhysicalSize size);

// For a capture window that already exists: none when it stays where it is, else the monitor
// to centre it on. `cursor_monitor` is the monitor under the pointer (half-open), if known;
// `primary` the system's primary monitor, if any.
std::optional<framework::Monitor> monitor_to_centre_existing(const framework::PhysicalRect& window,
                                                            std::span<const framework::Monitor> monitors,
                                                            const std::optional<framework::Monitor>& cursor_monitor,
                                                            const std::optional<framework::Monitor>& primary);

}  // namespace yeru::shell
