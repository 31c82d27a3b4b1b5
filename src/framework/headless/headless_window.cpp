/*
 * Stands in for a real window with a state struct that queries read and operations change; no
 * platform window is involved. Queries and operations first log the call and answer a scripted
 * failure if there is one, so a failed operation leaves the state as it was. Showing and
 * maximizing share one helper that moves the window onto its monitor's work area. Closing asks the
 * handlers first and then goes on to destroying, which tells the backend and the webview before
 * the window is marked destroyed.
 */
#include "framework/headless/headless_window.hpp"

#include "core/text_format.hpp"
#include "framework/headless/headless_backend.hpp"

namespace yeru::framework {

namespace {

// As a window manager does: a window that is shown and maximized covers the work area of its
// monitor. Until it is shown the window manager has not seen it, so a hidden window keeps the
// geometry it was given (GTK reports the maximized state it was given at once).
void place_maximized(HeadlessWindowState& s) {
  // A filled `restored` means the window was placed already; going on would save the maximized
  // rectangle as the one to give back. Without a monitor there is no work area to cover, so the
  // geometry stays.
  if (!s.visible || !s.maximized || !s.monitor || s.restored) return;
  s.restored = PhysicalRect{s.position, s.inner_size};
  const auto& area = s.monitor->work_area;
  s.position = area.position;
  // The outer size has to fit the work area, so the frame is taken off: an area of 1920x1040 with
  // a frame of 16x39 gives an inner size of 1904x1001. A frame as large as the area or larger
  // gives 1.
  s.inner_size = PhysicalSize{area.size.width > s.frame.width ? area.size.width - s.frame.width : 1,
                              area.size.height > s.frame.height ? area.size.height - s.frame.height : 1};
}

}  // namespace

// The initial state is taken as it is: one that is already visible and maximized keeps its given
// geometry until the next show or maximize places it.
HeadlessWindow::HeadlessWindow(std::string label, std::shared_ptr<MainThread> main_thread,
                               std::weak_ptr<HeadlessBackend> backend, HeadlessWindowState initial)
    : Window(std::move(label), std::move(main_thread)), m_backend(std::move(backend)), m_log(std::move(initial)) {}

void HeadlessWindow::attach_webview(std::shared_ptr<HeadlessWebview> webview) {
  {
    // The lock covers only the member, so set_webview runs without m_mutex held. The pointer is
    // copied here because it is moved into the base class afterwards.
    std::lock_guard lock(m_mutex);
    m_headless_webview = webview;
  }
  set_webview(std::move(webview));
}

// Answers a shared pointer of its own, so the caller can go on using the webview after the lock is
// released; null before attach_webview.
std::shared_ptr<HeadlessWebview> HeadlessWindow::headless_webview() const {
  std::lock_guard lock(m_mutex);
  return m_headless_webview;
}

Result<bool> HeadlessWindow::query_visible() {
  return query<bool>("is_visible", [](const auto& s) { return s.visible; });
}
Result<bool> HeadlessWindow::query_focused() {
  return query<bool>("is_focused", [](const auto& s) { return s.focused; });
}
Result<bool> HeadlessWindow::query_minimized() {
  return query<bool>("is_minimized", [](const auto& s) { return s.minimized; });
}
// Reads the flag, not the geometry: a hidden window that was maximized answers true though it has
// not been placed yet.
Result<bool> HeadlessWindow::query_maximized() {
  return query<bool>("is_maximized", [](const auto& s) { return s.maximized; });
}
Result<bool> HeadlessWindow::query_fullscreen() {
  return query<bool>("is_fullscreen", [](const auto& s) { return s.fullscreen; });
}
Result<bool> HeadlessWindow::query_decorated() {
  return query<bool>("is_decorated", [](const auto& s) { return s.decorated; });
}
Result<PhysicalPosition> HeadlessWindow::query_outer_position() {
  return query<PhysicalPosition>("outer_position", [](const auto& s) { return s.position; });
}
Result<PhysicalSize> HeadlessWindow::query_outer_size() {
  return query<PhysicalSize>("outer_size", [](const auto& s) {
    // Only the inner size is stored; with a frame of 16x39, an inner size of 800x600 answers
    // 816x639.
    return PhysicalSize{s.inner_size.width + s.frame.width, s.inner_size.height + s.frame.height};
  });
}
Result<PhysicalSize> HeadlessWindow::query_inner_size() {
  return query<PhysicalSize>("inner_size", [](const auto& s) { return s.inner_size; });
}
Result<std::optional<Monitor>> HeadlessWindow::query_current_monitor() {
  return query<std::optional<Monitor>>("current_monitor", [](const auto& s) { return s.monitor; });
}
Result<Theme> HeadlessWindow::query_theme() {
  return query<Theme>("theme", [](const auto& s) { return s.theme; });
}

Status HeadlessWindow::do_show() {
  return change("show", "show", [](auto& s) {
    s.visible = true;
    // A window maximized while hidden takes its place only now, when it becomes visible.
    place_maximized(s);
  });
}
// `maximized` and `restored` stay set, so showing the window again does not place it twice, and a
// later unmaximize still finds the old geometry.
Status HeadlessWindow::do_hide() {
  return change("hide", "hide", [](auto& s) {
    s.visible = false;
    s.focused = false;
  });
}
Status HeadlessWindow::do_set_focus() {
  return change("set_focus", "set_focus", [](auto& s) { s.focused = true; });
}
Status HeadlessWindow::do_maximize() {
  return change("maximize", "maximize", [](auto& s) {
    s.maximized = true;
    place_maximized(s);
  });
}
Status HeadlessWindow::do_unmaximize() {
  return change("unmaximize", "unmaximize", [](auto& s) {
    s.maximized = false;
    // Empty when the window was never placed, for example maximized and unmaximized while hidden;
    // the geometry then stays. Otherwise the saved rectangle also replaces any position or size
    // set while maximized. Clearing it lets the next maximize save afresh.
    if (s.restored) {
      s.position = s.restored->position;
      s.inner_size = s.restored->size;
      s.restored.reset();
    }
  });
}
Status HeadlessWindow::do_minimize() {
  return change("minimize", "minimize", [](auto& s) {
    s.minimized = true;
    s.focused = false;
  });
}
// The focus lost by minimizing is not given back; that takes a set_focus call.
Status HeadlessWindow::do_unminimize() {
  return change("unminimize", "unminimize", [](auto& s) { s.minimized = false; });
}
Status HeadlessWindow::do_set_fullscreen(bool fullscreen) {
  return change(format_text("set_fullscreen {}", fullscreen), "set_fullscreen",
                [fullscreen](auto& s) { s.fullscreen = fullscreen; });
}
Status HeadlessWindow::do_set_position(PhysicalPosition position) {
  // The log gets the arguments, as in "set_position 10 20", while a scripted failure is looked up
  // by the bare operation name, whatever the values are.
  return change(format_text("set_position {} {}", position.x, position.y), "set_position",
                [position](auto& s) { s.position = position; });
}
Status HeadlessWindow::do_set_inner_size(PhysicalSize size) {
  return change(format_text("set_inner_size {} {}", size.width, size.height), "set_inner_size",
                [size](auto& s) { s.inner_size = size; });
}
Status HeadlessWindow::do_set_decorations(bool decorated) {
  return change(format_text("set_decorations {}", decorated), "set_decorations",
                [decorated](auto& s) { s.decorated = decorated; });
}
Status HeadlessWindow::do_remove_menu() {
  return change("remove_menu", "remove_menu", [](auto& s) { s.has_menu = false; });
}
Status HeadlessWindow::do_set_min_size(std::optional<PhysicalSize> size) {
  const std::string call = size ? format_text("set_min_size {} {}", size->width, size->height) : "set_min_size none";
  // The limit is only stored; the current inner size is not adjusted to it.
  return change(call, "set_min_size", [size](auto& s) { s.min_size = size; });
}
Status HeadlessWindow::do_set_resizable(bool resizable) {
  return change(format_text("set_resizable {}", resizable), "set_resizable", [resizable](auto& s) { s.resizable = resizable; });
}
Status HeadlessWindow::do_start_dragging() {
  // There is no state to change, but going through change still logs the call and lets a test
  // script its failure.
  return change("start_dragging", "start_dragging", [](auto&) {});
}
Status HeadlessWindow::do_start_resize_dragging(ResizeEdge edge) {
  // The edge is logged as its enum number, so reordering ResizeEdge changes the logged text.
  return change("start_resize_dragging " + std::to_string(static_cast<int>(edge)), "start_resize_dragging", [](auto&) {});
}
Status HeadlessWindow::do_set_focus_with_token(const std::string& activation_token) {
  // Shares the failure name "set_focus" with do_set_focus; only the log text tells the two apart.
  return change("set_focus_with_token " + activation_token, "set_focus", [](auto& s) { s.focused = true; });
}
Status HeadlessWindow::do_set_menu(const std::shared_ptr<const Menu>&) {
  return change("set_menu", "set_menu", [](auto& s) { s.has_menu = true; });
}

// The result is dropped, so nothing happens when the event loop has ended. The lambda answers a
// Status because run_on_main needs a result type that can also hold its own error.
void HeadlessWindow::activate_menu_item_now(const std::string& id) {
  (void)run_on_main(main_thread(), [this, id]() -> Status {
    activate_menu_item(id);
    return ok_status();
  });
}
Status HeadlessWindow::do_set_background_color(Rgba color) {
  return change(format_text("set_background_color {} {} {} {}", color.red, color.green, color.blue, color.alpha),
                "set_background_color", [color](auto& s) { s.background_color = color; });
}

Status HeadlessWindow::do_close() {
  // A scripted failure of "close" returns before the handlers are asked. A close that goes through
  // logs "close" and then "destroy", and also answers a failure scripted for "destroy".
  TRY(m_log.record("close", "close"));
  if (dispatch_event(WindowEventKind::close_requested)) return ok_status();  // a handler kept it open
  return do_destroy();
}

Status HeadlessWindow::do_destroy() {
  // Checked before anything is torn down, so a scripted failure leaves the window registered and
  // not marked destroyed.
  TRY(m_log.record("destroy", "destroy"));
  // The backend is held weakly and may be gone already; the rest of the teardown does not depend
  // on it.
  if (auto backend = m_backend.lock()) backend->forget_window(label());
  if (auto webview = headless_webview()) webview->close_from_backend();
  mark_destroyed();
  return ok_status();
}

}  // namespace yeru::framework
