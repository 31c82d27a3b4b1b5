/*
 * Decides which monitor the capture window belongs on and at what position, working only from the
 * rectangles passed in and moving nothing itself. For an existing window,
 * monitor_to_centre_existing combines the reachability test with a lookup of the window's centre;
 * for a new one the caller looks up the pointer with monitor_at. Either way the chosen monitor
 * then goes to centred_on for the final position.
 */
#include "shell/capture/capture_placement.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace yeru::shell {

using framework::Monitor;
using framework::PhysicalPosition;
using framework::PhysicalRect;
using framework::PhysicalSize;

namespace {

// A window counts as reachable when this much of it (or all of it, if smaller) is on screen.
constexpr std::int64_t reachable_extent = 48;

// With start 0 and length 1920, the value 1920 is inside when closed and outside when half-open.
// Half-open edges give a point on the seam between two adjoining monitors to just one of them;
// with closed edges both hold it, and the order of the list decides.
bool within(std::int64_t value, std::int64_t start, std::int64_t length, MonitorEdges edges) {
  const std::int64_t end = start + length;
  return value >= start && (edges == MonitorEdges::closed ? value <= end : value < end);
}

// Clamps, because a plain cast of an out-of-range sum would wrap and could put the window on the
// opposite side of the desktop.
std::int32_t narrow(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// Halves toward zero, as the placement rules say.
std::int64_t half(std::int64_t value) { return value / 2; }

}  // namespace

std::optional<Monitor> monitor_at(PhysicalPosition point, std::span<const Monitor> monitors, MonitorEdges edges) {
  for (const auto& monitor : monitors) {
    const auto& bounds = monitor.bounds;
    if (within(point.x, bounds.position.x, bounds.size.width, edges) &&
        within(point.y, bounds.position.y, bounds.size.height, edges)) {
      return monitor;
    }
  }
  return std::nullopt;
}

// Each monitor is tested alone, so slivers on two monitors are not added together. On a monitor
// spanning 0 to 1920, a window 640 wide at x = 1900 shows 20 pixels across and fails, while at x =
// 1872 it shows exactly 48 and passes that direction.
bool overlaps_any_monitor(const PhysicalRect& window, std::span<const Monitor> monitors) {
  const std::int64_t x = window.position.x;
  const std::int64_t y = window.position.y;
  const std::int64_t w = window.size.width;
  const std::int64_t h = window.size.height;
  return std::any_of(monitors.begin(), monitors.end(), [&](const Monitor& monitor) {
    const std::int64_t mx = monitor.bounds.position.x;
    const std::int64_t my = monitor.bounds.position.y;
    const std::int64_t mw = monitor.bounds.size.width;
    const std::int64_t mh = monitor.bounds.size.height;
    // Negative when the two lie apart, which fails the test below even for a window of zero width,
    // whose required extent is 0.
    const std::int64_t across = std::min(mx + mw, x + w) - std::max(mx, x);
    const std::int64_t down = std::min(my + mh, y + h) - std::max(my, y);
    return across >= std::min(w, reachable_extent) && down >= std::min(h, reachable_extent);
  });
}

// A 640-wide window on a 1920-wide monitor starting at 0 lands at x = 640. A window of 2000 gives
// half of -80, so it starts at -40 and overhangs both sides equally; widening before the
// subtraction keeps that difference negative.
PhysicalPosition centred_on(const Monitor& monitor, PhysicalSize size) {
  const auto& bounds = monitor.bounds;
  return PhysicalPosition{
      narrow(bounds.position.x + half(static_cast<std::int64_t>(bounds.size.width) - size.width)),
      narrow(bounds.position.y + half(static_cast<std::int64_t>(bounds.size.height) - size.height))};
}

std::optional<Monitor> monitor_to_centre_existing(const PhysicalRect& window, std::span<const Monitor> monitors,
                                                 const std::optional<Monitor>& cursor_monitor,
                                                 const std::optional<Monitor>& primary) {
  const bool reachable = overlaps_any_monitor(window, monitors);
  if (cursor_monitor) {
    const PhysicalPosition centre{
        narrow(window.position.x + half(window.size.width)), narrow(window.position.y + half(window.size.height))};
    // A list of one lets monitor_at answer for the pointer's monitor alone, whatever other
    // monitors hold the centre.
    const Monitor only[] = {*cursor_monitor};
    const bool on_cursor_monitor = monitor_at(centre, only, MonitorEdges::half_open).has_value();
    // Both conditions are needed: a window 60 wide at x = -30 has its centre at 0, on a monitor
    // starting there, yet shows only 30 of the 48 pixels required and is centred again.
    if (on_cursor_monitor && reachable) return std::nullopt;
    return cursor_monitor;
  }
  // With no monitor known under the pointer, a reachable window is left on whichever monitor it
  // occupies; only an unreachable one falls through to the primary, then to the first listed.
  if (reachable) return std::nullopt;
  if (primary) return primary;
  if (!monitors.empty()) return monitors.front();
  return std::nullopt;
}

}  // namespace yeru::shell
