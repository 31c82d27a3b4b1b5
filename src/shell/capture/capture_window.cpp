#include "shell/capture/capture_window.hpp"

#include "shell/capture/capture_placement.hpp"
#include "shell/detail/serial_worker.hpp"

#include <cstdio>
#include <optional>
#include <string>

namespace yeru::shell {

using framework::App;
using framework::Monitor;
using framework::Window;

namespace {

constexpr std::string_view summon_event = "yeru:capture-summon";

detail::SerialWorker& summon_queue() {
  static detail::SerialWorker queue;
  return queue;
}

// An existing window stays where it is when it is on the pointer's monitor and reachable;
// otherwise it is centred on that monitor (or, without one, on the primary).
void place_existing(const App& app, Window& window) {
  const auto position = window.outer_position();
  const auto size = window.outer_size();
  if (!position || !size) return;
  const auto monitors = app.available_monitors();
  if (!monitors || monitors->empty()) return;
  std::optional<Monitor> cursor_monitor;
  if (const auto cursor = app.cursor_position()) cursor_monitor = monitor_at(*cursor, *monitors, MonitorEdges::half_open);
  std::optional<Monitor> primary;
  if (!cursor_monitor) {
    if (auto found = app.primary_monitor()) primary = std::move(*found);
  }
  const auto target = monitor_to_centre_existing({*position, *size}, *monitors, cursor_monitor, primary);
  if (target) (void)window.set_position(centred_on(*target, *size));
}

// False when the window could not be shown; it is then closed and built anew.
bool show_existing(const App& app, Window& window) {
  (void)window.unminimize();
  place_existing(app, window);
  if (!window.show()) return false;
  (void)window.set_focus();
  (void)app.emit(summon_event, nullptr);
  return true;
}

// A new window goes to the middle of the monitor under the pointer (its right and bottom
// edges count as on it); it stays hidden until its page or the focus retry shows it.
void place_new(const App& app, Window& window) {
  const auto cursor = app.cursor_position();
  if (!cursor) return;
  const auto monitors = app.available_monitors();
  if (!monitors) return;
  const auto monitor = monitor_at(*cursor, *monitors, MonitorEdges::closed);
  if (!monitor) return;
  const auto size = window.outer_size();
  if (!size) return;
  (void)window.set_position(centred_on(*monitor, *size));
}

void build(const App& app) {
  auto created = app.create_window(capture_window_spec());
  if (!created) {
    std::fprintf(stderr, "[yeru] capture window: %s\n", created.error().c_str());
    return;
  }
  const std::shared_ptr<Window> window = *created;
  (void)window->remove_menu();
  summon_queue().post([weak = std::weak_ptr<Window>(window)] { retry_capture_focus(weak); },
                      capture_focus_retry_delay);
  place_new(app, *window);
}

}  // namespace

framework::WindowSpec capture_window_spec() {
  framework::WindowSpec spec;
  spec.label = std::string(capture_window_label);
  spec.url = "capture.html";
  spec.title = "Yeru";
  spec.width = 640;
  spec.height = 200;
  spec.min_width = 300;
  spec.min_height = 120;
  spec.visible = false;
  spec.transparent = true;
  spec.decorations = false;
  spec.always_on_top = true;
  spec.skip_taskbar = true;
  spec.shadow = false;
  spec.center = true;
  spec.drag_drop_enabled = false;
  return spec;
}

void spawn_capture_window_thread(const App& app) {
  summon_queue().post([app] { summon_capture_window(app); });
}

void summon_capture_window(const App& app) {
  if (auto existing = app.window(capture_window_label)) {
    if (show_existing(app, *existing)) return;
    (void)existing->close();
  }
  build(app);
}

void retry_capture_focus(const std::weak_ptr<Window>& weak) {
  const auto window = weak.lock();
  if (!window || window->is_destroyed()) return;
  const auto visible = window->is_visible();
  if (visible && *visible) return;
  if (window->has_been_shown()) return;
  (void)window->show();
  (void)window->set_focus();
}

}  // namespace yeru::shell
