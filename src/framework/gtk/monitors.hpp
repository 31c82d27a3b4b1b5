#pragma once
// Screens as GDK reports them, in physical pixels. Internal to gtk/; main thread.

#include "framework/geometry.hpp"

#include <gtk/gtk.h>

#include <optional>
#include <vector>

namespace yeru::framework {

Monitor to_monitor(GdkMonitor* monitor);
std::vector<Monitor> list_monitors();
std::optional<Monitor> primary_monitor_of_display();
// The monitor that holds the largest part of `rect`; none when it lies on no monitor.
std::optional<Monitor> monitor_holding(const PhysicalRect& rect);
// The scale factor of the monitor at a point of the logical desktop (1 when there is none).
int scale_at_logical_point(int x, int y);

}  // namespace yeru::framework
