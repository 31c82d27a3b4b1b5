#pragma once
// Keeps the main window on its monitor at a usable size: a window smaller than the minimum
// goes back to the reset size, and the window is moved and cut to fit the work area. The
// arithmetic is done in 64 bits and narrowed to the signed 32-bit values windows use.

#include "framework/app.hpp"
#include "framework/geometry.hpp"
#include "framework/window.hpp"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace yeru::shell {

inline constexpr double clamp_min_width = 900;
inline constexpr double clamp_min_height = 600;
inline constexpr double clamp_reset_width = 1200;
inline constexpr double clamp_reset_height = 760;
inline constexpr std::int64_t maximized_tolerance = 16;

// v × s rounded half away from zero, saturated to int32 (NaN gives 0).
std::int32_t scaled_length(double value, double scale);

struct ClampInput {
  std::int64_t x = 0;  // outer position and size
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::optional<std::int64_t> inner_width;  // none when the inner size cannot be read
  std::int64_t inner_height = 0;
  bool maximized = false;
  framework::PhysicalRect work_area;
  double scale = 1;
};

struct ClampPlan {
  bool leave_alone = false;  // a maximized window that covers its work area
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t inner_width = 1;
  std::int32_t inner_height = 1;
  std::int32_t frame_width = 0;
  std::int32_t frame_height = 0;
  bool too_small = false;
};

ClampPlan plan_clamp(const ClampInput& input);

// Queries the window and its monitor, applies the plan and, while YERU_CLAMP_LOG is set,
// writes the before and after lines to "yeru-clamp.log" in the private temporary folder.
// Failures of the window operations are ignored. Sets `ever_maximized` when the window is
// found maximized. Main thread or any thread (each operation goes through the framework).
void clamp_window(const framework::App& app, framework::Window& window, std::atomic<bool>& ever_maximized);

// "1", "1.25": the shortest decimal form that reads back exactly.
std::string shortest_decimal(double value);

}  // namespace yeru::shell
