/*
 * Fits a window into its monitor's work area: clamp_window gathers the geometry, plan_clamp turns
 * it into a target by arithmetic alone, and clamp_window applies what differs. Limits are checked
 * on the outer rectangle but the size is set on the inner one, so the frame, their difference, is
 * taken off at the end. A fullscreen window, or one whose position, outer size or monitor cannot
 * be read, is left as it is.
 */
#include "shell/main_window/window_clamp.hpp"

#include "core/text_format.hpp"
#include "platform/private_temp_dir.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace yeru::shell {

namespace {

// Saturates where a plain cast would wrap: 3000000000 becomes 2147483647.
std::int32_t narrow(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// Only the variable's presence counts; an empty value turns the log on too.
bool clamp_log_wanted() { return std::getenv("YERU_CLAMP_LOG") != nullptr; }

void append_clamp_log(const std::string& line) {
  auto folder = platform::ensure_private_temp_dir();
  if (!folder) return;
  const std::string path = *folder + "/yeru-clamp.log";
  // O_APPEND puts each line at the end of the file, and O_NOFOLLOW makes the open fail when the
  // log's name is a symbolic link. The mode 0600 applies only when the file is created.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // Write failures are ignored: the log is a help for diagnosis, never a condition.
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

// A query that failed counts as "no".
bool said_yes(const Result<bool>& answer) { return answer && *answer; }

const char* text_of(bool value) { return value ? "true" : "false"; }

}  // namespace

std::int32_t scaled_length(double value, double scale) {
  const double product = value * scale;
  // NaN compares false with both limits below and would reach the cast, which is undefined for it,
  // as it is for values out of range.
  if (std::isnan(product)) return 0;
  const double rounded = std::round(product);  // halves away from zero
  if (rounded >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (rounded <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(rounded);
}

std::string shortest_decimal(double value) {
  char buffer[64];
  // The shortest form of a double takes at most 24 characters, so the buffer suffices and the
  // error code needs no look. No terminating zero is written, hence the length from `ptr`.
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, written.ptr);
}

ClampPlan plan_clamp(const ClampInput& in) {
  ClampPlan plan;
  const std::int64_t work_x = in.work_area.position.x;
  const std::int64_t work_y = in.work_area.position.y;
  const std::int64_t work_width = narrow(in.work_area.size.width);
  const std::int64_t work_height = narrow(in.work_area.size.height);
  // On a work area of 1920x1040, a maximized window of at least 1904x1024 is left alone; a smaller
  // one is planned like any other.
  if (in.maximized && in.width >= work_width - maximized_tolerance && in.height >= work_height - maximized_tolerance) {
    plan.leave_alone = true;
    return plan;
  }
  std::int64_t frame_width = 0;
  std::int64_t frame_height = 0;
  std::int64_t target_width = in.width;
  std::int64_t target_height = in.height;
  // Without an inner size the frame counts as 0 and the window is never judged too small.
  if (in.inner_width) {
    frame_width = std::max<std::int64_t>(0, in.width - *in.inner_width);
    frame_height = std::max<std::int64_t>(0, in.height - in.inner_height);
    // One short side resets both. At scale 1.25 the minimum is 1125x750 and the reset size
    // 1500x950, to which the frame is added.
    plan.too_small = *in.inner_width < scaled_length(clamp_min_width, in.scale) ||
                     in.inner_height < scaled_length(clamp_min_height, in.scale);
    if (plan.too_small) {
      target_width = std::int64_t{scaled_length(clamp_reset_width, in.scale)} + frame_width;
      target_height = std::int64_t{scaled_length(clamp_reset_height, in.scale)} + frame_height;
    }
  }
  // The lower bound of 1 keeps the size positive even when the work area is empty.
  const std::int64_t w = std::max<std::int64_t>(1, std::min(work_width, target_width));
  const std::int64_t h = std::max<std::int64_t>(1, std::min(work_height, target_height));
  // With a work area from 0 to 1920 and w = 1220, the largest x is 700: 900 becomes 700, and -50
  // becomes 0.
  const std::int64_t x = in.x < work_x ? work_x : std::min(in.x, std::max(work_x, work_x + work_width - w));
  const std::int64_t y = in.y < work_y ? work_y : std::min(in.y, std::max(work_y, work_y + work_height - h));
  plan.x = narrow(x);
  plan.y = narrow(y);
  // An inner 800x500 with a 20x40 frame at scale 1 is reset to 1220x800 outside, which gives
  // 1200x760 here if the work area has room.
  plan.inner_width = narrow(std::max<std::int64_t>(1, w - frame_width));
  plan.inner_height = narrow(std::max<std::int64_t>(1, h - frame_height));
  plan.frame_width = narrow(frame_width);
  plan.frame_height = narrow(frame_height);
  return plan;
}

void clamp_window(const framework::App& app, framework::Window& window, std::atomic<bool>& ever_maximized) {
  if (said_yes(window.is_fullscreen())) return;
  // Recorded before the returns below, so the flag is set even when no monitor is found.
  if (said_yes(window.is_maximized())) ever_maximized.store(true);
  const auto position = window.outer_position();
  const auto size = window.outer_size();
  if (!position || !size) return;
  std::optional<framework::Monitor> monitor;
  if (auto current = window.current_monitor(); current && *current) monitor = **current;
  if (!monitor) {
    if (auto primary = app.primary_monitor(); primary && *primary) monitor = **primary;
  }
  if (!monitor) return;
  const bool logging = clamp_log_wanted();
  const auto& work = monitor->work_area;
  ClampInput input;
  input.x = position->x;
  input.y = position->y;
  input.width = size->width;
  input.height = size->height;
  input.work_area = work;
  input.scale = monitor->scale_factor;
  const auto inner = window.inner_size();
  if (inner) {
    input.inner_width = inner->width;
    input.inner_height = inner->height;
  }
  if (logging) {
    // `maximized` is still false in the input here, so the preview works out `too_small` for a
    // maximized window as well.
    const ClampPlan preview = plan_clamp(input);
    append_clamp_log(format_text(
        "before pos=({},{}) outer={}x{} inner={} work=({},{}){}x{} max={} decorated={} scale={} tooSmall={}\n",
        position->x, position->y, size->width, size->height,
        inner ? format_text("{}x{}", inner->width, inner->height) : std::string("?"), work.position.x,
        work.position.y, work.size.width, work.size.height, text_of(said_yes(window.is_maximized())),
        text_of(said_yes(window.is_decorated())), shortest_decimal(monitor->scale_factor),
        text_of(preview.too_small)));
  }
  input.maximized = said_yes(window.is_maximized());
  const ClampPlan plan = plan_clamp(input);
  if (plan.leave_alone) return;
  // Only differences are applied, so a repeated clamp on a window that already fits moves nothing.
  if (plan.x != position->x || plan.y != position->y) (void)window.set_position({plan.x, plan.y});
  const framework::PhysicalSize target{static_cast<std::uint32_t>(plan.inner_width),
                                       static_cast<std::uint32_t>(plan.inner_height)};
  // When the inner size could not be read, it is set in any case, with the frame taken as 0.
  if (!inner || *inner != target) (void)window.set_inner_size(target);
  // These are the planned values, not ones read back from the window.
  if (logging) {
    append_clamp_log(format_text("after  pos=({},{}) targetOuter={}x{} targetInner={}x{} frame={}x{}\n", plan.x,
                                 plan.y, std::int64_t{plan.inner_width} + plan.frame_width,
                                 std::int64_t{plan.inner_height} + plan.frame_height, plan.inner_width,
                                 plan.inner_height, plan.frame_width, plan.frame_height));
  }
}

}  // namespace yeru::shell
