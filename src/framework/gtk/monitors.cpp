/*
 * Answers questions about monitors from two sources: the X server's RandR list where there is one,
 * GDK otherwise. RandR already reports physical pixels, while GDK's logical rectangles are
 * multiplied by the monitor's scale in to_monitor, which also supplies what the RandR entries
 * lack. monitor_holding picks from list_monitors, so it sees the same monitors. Nothing is cached:
 * each call asks the display again.
 */
#include "framework/gtk/monitors.hpp"

#include <X11/extensions/Xrandr.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace yeru::framework {

namespace {

// Sizes are clamped before the cast, since a negative one would turn into a huge unsigned number.
// At scale 2, a 1920x1080 monitor at (1920, 0) becomes 3840x2160 at (3840, 0).
PhysicalRect scaled_rect(const GdkRectangle& logical, int scale) {
  return PhysicalRect{{logical.x * scale, logical.y * scale},
                      {static_cast<std::uint32_t>(std::max(0, logical.width * scale)),
                       static_cast<std::uint32_t>(std::max(0, logical.height * scale))}};
}

// Length shared by two spans, 0 when they are apart: 0 to 100 and 60 to 160 share min(100, 160) -
// max(0, 60) = 40.
std::int64_t overlap(std::int64_t start_a, std::int64_t length_a, std::int64_t start_b, std::int64_t length_b) {
  return std::max<std::int64_t>(0, std::min(start_a + length_a, start_b + length_b) - std::max(start_a, start_b));
}

PhysicalRect intersect(const PhysicalRect& a, const PhysicalRect& b) {
  // Edges are computed in 64 bits, so a negative position is not converted to unsigned when a size
  // is added and the far edge cannot overflow.
  const std::int64_t left = std::max<std::int64_t>(a.position.x, b.position.x);
  const std::int64_t top = std::max<std::int64_t>(a.position.y, b.position.y);
  const std::int64_t right = std::min<std::int64_t>(std::int64_t{a.position.x} + a.size.width, std::int64_t{b.position.x} + b.size.width);
  const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{a.position.y} + a.size.height, std::int64_t{b.position.y} + b.size.height);
  // Rectangles that are apart or only touch give a zero size; subtracting their edges could go
  // negative and wrap in the unsigned cast.
  if (right <= left || bottom <= top) return PhysicalRect{{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top)}, {0, 0}};
  return PhysicalRect{{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top)},
                      {static_cast<std::uint32_t>(right - left), static_cast<std::uint32_t>(bottom - top)}};
}

struct MonitorInfoFree {
  void operator()(XRRMonitorInfo* monitors) const { XRRFreeMonitors(monitors); }
};

// The X server's own monitor list (RandR 1.5). GDK leaves out monitors that have no output of
// their own, such as the halves of one wide screen split with "xrandr --setmonitor"; the
// user set them up as monitors, so they count as monitors here. None when the display is not
// X11 or has no such list.
std::optional<std::vector<Monitor>> randr_monitors(GdkDisplay* display, bool primary_only) {
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return std::nullopt;
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  // The monitor request exists from RandR 1.5 on, so 1.4 is turned away and 1.5 or 2.0 goes on.
  if (!XRRQueryExtension(xdisplay, &event_base, &error_base) || !XRRQueryVersion(xdisplay, &major, &minor) ||
      major < 1 || (major == 1 && minor < 5)) {
    return std::nullopt;
  }
  int count = 0;
  // True asks for active monitors only. The whole array is one allocation, released by
  // MonitorInfoFree on every return.
  const std::unique_ptr<XRRMonitorInfo, MonitorInfoFree> list(
      XRRGetMonitors(xdisplay, DefaultRootWindow(xdisplay), True, &count));
  if (!list || count <= 0) return std::nullopt;
  std::vector<Monitor> monitors;
  for (int i = 0; i < count; ++i) {
    const XRRMonitorInfo& info = list.get()[i];
    // With no primary set, the result is an empty vector rather than none, so
    // primary_monitor_of_display tests for both before it turns to GDK.
    if (primary_only && !info.primary) continue;
    const PhysicalRect bounds{{info.x, info.y},
                              {static_cast<std::uint32_t>(std::max(0, info.width)), static_cast<std::uint32_t>(std::max(0, info.height))}};
    // Name, scale and work area come from the GDK monitor that holds the middle of it (X11 has
    // one scale for the whole screen).
    Monitor monitor{"", bounds, bounds, 1.0};
    char* name = XGetAtomName(xdisplay, info.name);
    if (name != nullptr) {
      monitor.name = name;
      XFree(name);
    }
    // GDK looks points up in logical pixels, so the middle is divided by the scale, taken from the
    // first monitor because the holder is not known yet. At scale 2, x 3840 with width 1920 gives
    // (3840 + 960) / 2 = 2400.
    GdkMonitor* first = gdk_display_get_monitor(display, 0);
    const int scale = first != nullptr ? std::max(1, gdk_monitor_get_scale_factor(first)) : 1;
    if (GdkMonitor* holder = gdk_display_get_monitor_at_point(display, (info.x + info.width / 2) / scale,
                                                              (info.y + info.height / 2) / scale)) {
      const Monitor gdk_monitor = to_monitor(holder);
      monitor.scale_factor = gdk_monitor.scale_factor;
      // GDK's work area may span several RandR monitors, so it is cut to this one: bounds of
      // 1920x2160 at (1920, 0) and a work area of 3840x2120 at (0, 40) leave 1920x2120 at (1920,
      // 40).
      monitor.work_area = intersect(bounds, gdk_monitor.work_area);
    }
    monitors.push_back(std::move(monitor));
  }
  return monitors;
}

}  // namespace

// The monitor must not be null; the callers here test it first. A monitor without a model gets an
// empty name.
Monitor to_monitor(GdkMonitor* monitor) {
  const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  GdkRectangle geometry;
  GdkRectangle work_area;
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work_area);
  const char* model = gdk_monitor_get_model(monitor);
  return Monitor{model != nullptr ? model : "", scaled_rect(geometry, scale), scaled_rect(work_area, scale),
                 static_cast<double>(scale)};
}

std::vector<Monitor> list_monitors() {
  GdkDisplay* display = gdk_display_get_default();
  if (auto monitors = randr_monitors(display, false)) return std::move(*monitors);
  std::vector<Monitor> monitors;
  if (display == nullptr) return monitors;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    if (GdkMonitor* monitor = gdk_display_get_monitor(display, i)) monitors.push_back(to_monitor(monitor));
  }
  return monitors;
}

std::optional<Monitor> primary_monitor_of_display() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::nullopt;
  if (auto monitors = randr_monitors(display, true); monitors && !monitors->empty()) return monitors->front();
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  if (primary == nullptr) return std::nullopt;
  return to_monitor(primary);
}

std::optional<Monitor> monitor_holding(const PhysicalRect& rect) {
  std::optional<Monitor> best;
  // Starting at 0 with a strict comparison leaves the result empty when nothing overlaps, and on a
  // tie the earlier monitor stays. A 1000x500 window at x 1500 over two 1920-wide monitors side by
  // side covers 420 x 500 = 210000 of the first and 580 x 500 = 290000 of the second, so the
  // second wins.
  std::int64_t best_area = 0;
  for (auto& monitor : list_monitors()) {
    const auto& bounds = monitor.bounds;
    const std::int64_t area = overlap(rect.position.x, rect.size.width, bounds.position.x, bounds.size.width) *
                              overlap(rect.position.y, rect.size.height, bounds.position.y, bounds.size.height);
    if (area > best_area) {
      best_area = area;
      best = std::move(monitor);
    }
  }
  return best;
}

int scale_at_logical_point(int x, int y) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return 1;
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
  // The result is at least 1, so it can be used as a divisor.
  return monitor != nullptr ? std::max(1, gdk_monitor_get_scale_factor(monitor)) : 1;
}

}  // namespace yeru::framework
