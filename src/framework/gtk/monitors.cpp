#include "framework/gtk/monitors.hpp"

#include <algorithm>
#include <cstdint>

namespace yeru::framework {

namespace {

PhysicalRect scaled_rect(const GdkRectangle& logical, int scale) {
  return PhysicalRect{{logical.x * scale, logical.y * scale},
                      {static_cast<std::uint32_t>(std::max(0, logical.width * scale)),
                       static_cast<std::uint32_t>(std::max(0, logical.height * scale))}};
}

std::int64_t overlap(std::int64_t start_a, std::int64_t length_a, std::int64_t start_b, std::int64_t length_b) {
  return std::max<std::int64_t>(0, std::min(start_a + length_a, start_b + length_b) - std::max(start_a, start_b));
}

}  // namespace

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
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  if (primary == nullptr) return std::nullopt;
  return to_monitor(primary);
}

std::optional<Monitor> monitor_holding(const PhysicalRect& rect) {
  std::optional<Monitor> best;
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
  return monitor != nullptr ? std::max(1, gdk_monitor_get_scale_factor(monitor)) : 1;
}

}  // namespace yeru::framework
