#include "framework/window.hpp"

#include "framework/webview.hpp"

namespace yeru::framework {

Window::Window(std::string label, std::shared_ptr<MainThread> main_thread)
    : m_label(std::move(label)), m_main_thread(std::move(main_thread)) {}

std::shared_ptr<Webview> Window::webview() const {
  std::lock_guard lock(m_mutex);
  return m_webview;
}

void Window::set_webview(std::shared_ptr<Webview> webview) {
  std::lock_guard lock(m_mutex);
  m_webview = std::move(webview);
}

void Window::add_event_handler(WindowEventHandler handler) { m_handlers.add(std::move(handler)); }

bool Window::dispatch_event(WindowEventKind kind) {
  WindowEvent event{kind};
  m_handlers.run(*this, event);
  return event.prevent_close;
}

void Window::mark_destroyed() {
  if (m_destroyed.exchange(true, std::memory_order_acq_rel)) return;
  dispatch_event(WindowEventKind::destroyed);
  m_handlers.clear();
  std::lock_guard lock(m_mutex);
  m_webview.reset();
}

template <class Operation>
auto Window::on_live_window(Operation operation) -> std::invoke_result_t<Operation&> {
  // Keeps the window alive while a posted operation waits in the queue.
  auto self = shared_from_this();
  return run_on_main(*m_main_thread, [self, operation]() mutable -> std::invoke_result_t<Operation&> {
    if (self->is_destroyed()) return Error{window_destroyed_text};
    return operation();
  });
}

Result<bool> Window::is_visible() { return on_live_window([this] { return query_visible(); }); }
Result<bool> Window::is_focused() { return on_live_window([this] { return query_focused(); }); }
Result<bool> Window::is_minimized() { return on_live_window([this] { return query_minimized(); }); }
Result<bool> Window::is_maximized() { return on_live_window([this] { return query_maximized(); }); }
Result<bool> Window::is_fullscreen() { return on_live_window([this] { return query_fullscreen(); }); }
Result<bool> Window::is_decorated() { return on_live_window([this] { return query_decorated(); }); }
Result<PhysicalPosition> Window::outer_position() { return on_live_window([this] { return query_outer_position(); }); }
Result<PhysicalSize> Window::outer_size() { return on_live_window([this] { return query_outer_size(); }); }
Result<PhysicalSize> Window::inner_size() { return on_live_window([this] { return query_inner_size(); }); }
Result<std::optional<Monitor>> Window::current_monitor() {
  return on_live_window([this] { return query_current_monitor(); });
}
Result<Theme> Window::theme() { return on_live_window([this] { return query_theme(); }); }

Status Window::show() { return on_live_window([this] { return do_show(); }); }
Status Window::hide() { return on_live_window([this] { return do_hide(); }); }
Status Window::set_focus() { return on_live_window([this] { return do_set_focus(); }); }
Status Window::maximize() { return on_live_window([this] { return do_maximize(); }); }
Status Window::unmaximize() { return on_live_window([this] { return do_unmaximize(); }); }
Status Window::minimize() { return on_live_window([this] { return do_minimize(); }); }
Status Window::unminimize() { return on_live_window([this] { return do_unminimize(); }); }
Status Window::set_fullscreen(bool fullscreen) {
  return on_live_window([this, fullscreen] { return do_set_fullscreen(fullscreen); });
}
Status Window::set_position(PhysicalPosition position) {
  return on_live_window([this, position] { return do_set_position(position); });
}
Status Window::set_inner_size(PhysicalSize size) {
  return on_live_window([this, size] { return do_set_inner_size(size); });
}
Status Window::set_decorations(bool decorated) {
  return on_live_window([this, decorated] { return do_set_decorations(decorated); });
}
Status Window::remove_menu() { return on_live_window([this] { return do_remove_menu(); }); }
Status Window::set_background_color(Rgba color) {
  return on_live_window([this, color] { return do_set_background_color(color); });
}
Status Window::close() { return on_live_window([this] { return do_close(); }); }
Status Window::destroy() { return on_live_window([this] { return do_destroy(); }); }

}  // namespace yeru::framework
