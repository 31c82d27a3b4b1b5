/*
 * Turns calls from any thread into backend calls on the main thread and keeps the state around
 * them. Queries and commands share one path, on_live_window, which waits for the result and
 * answers an error once the window is destroyed. Events come the other way: the backend calls
 * dispatch_event, whose answer says whether a close is held back, and mark_destroyed, which ends
 * the window's use. The mutex covers the webview, the menu and its handler, and is not held while
 * event or menu handlers run.
 */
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

// The handlers share one event object, so a later one can see or reset prevent_close; its value
// after the run counts.
bool Window::dispatch_event(WindowEventKind kind) {
  WindowEvent event{kind};
  m_handlers.run(*this, event);
  if (kind == WindowEventKind::close_requested && !event.prevent_close) {
    // A page that listens for the close decides itself (it may ask the user first); the
    // window stays until the page or a native owner destroys it.
    const auto page = webview();
    if (page && !page->is_closed() && page->page_listens(close_requested_event)) {
      (void)page->post_event(close_requested_event, "null");
      // The payload is JSON null, as the event carries no data. The post does not wait, so true
      // holds the window open before the page has seen the event.
      return true;
    }
  }
  // A close that no handler prevented and no page listens for answers false, and the backend goes
  // on to close.
  return event.prevent_close;
}

void Window::mark_destroyed() {
  // The first call gets the old value false and continues; a repeated one gets true and leaves, so
  // the teardown runs once.
  if (m_destroyed.exchange(true, std::memory_order_acq_rel)) return;
  // The flag is already set, so an operation called from a handler answers the destroyed error,
  // while webview() and menu() still give their values until the resets below.
  dispatch_event(WindowEventKind::destroyed);
  // Handlers may own this window through their captures; dropping them breaks such cycles.
  m_handlers.clear();
  std::lock_guard lock(m_mutex);
  m_webview.reset();
  m_menu.reset();
  m_menu_handler = nullptr;
}

template <class Operation>
auto Window::on_live_window(Operation operation) -> std::invoke_result_t<Operation&> {
  // Keeps the window alive while a posted operation waits in the queue.
  auto self = shared_from_this();
  // The return type is spelled out because Error and the operation's result are different types,
  // which a lambda cannot deduce together.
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

Status Window::show() {
  return on_live_window([this]() -> Status {
    // Set only after the backend succeeded. hide() leaves the flag alone, so it stays true from
    // the first successful show.
    TRY(do_show());
    m_shown.store(true, std::memory_order_release);
    return ok_status();
  });
}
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
Status Window::set_min_size(std::optional<PhysicalSize> size) {
  return on_live_window([this, size] { return do_set_min_size(size); });
}
Status Window::set_resizable(bool resizable) {
  return on_live_window([this, resizable] { return do_set_resizable(resizable); });
}
Status Window::start_dragging() { return on_live_window([this] { return do_start_dragging(); }); }
Status Window::start_resize_dragging(ResizeEdge edge) {
  return on_live_window([this, edge] { return do_start_resize_dragging(edge); });
}
Status Window::set_focus_with_token(std::string activation_token) {
  return on_live_window([this, token = std::move(activation_token)] { return do_set_focus_with_token(token); });
}
Status Window::remove_menu() {
  return on_live_window([this]() -> Status {
    // The backend goes first: if it fails, the stored menu and handler stay as they were. The lock
    // is taken afterwards, so a backend may call menu() meanwhile without blocking on it.
    TRY(do_remove_menu());
    std::lock_guard lock(m_mutex);
    m_menu.reset();
    m_menu_handler = nullptr;
    return ok_status();
  });
}

Status Window::set_menu(std::shared_ptr<const Menu> menu, MenuEventHandler on_item) {
  // A null menu means removal, and `on_item` is then dropped unused.
  if (!menu) return remove_menu();
  return on_live_window([this, menu = std::move(menu), on_item = std::move(on_item)]() mutable -> Status {
    TRY(do_set_menu(menu));
    // Menu and handler change under one lock, so activate_menu_item cannot pair the new menu with
    // the old handler.
    std::lock_guard lock(m_mutex);
    m_menu = std::move(menu);
    m_menu_handler = std::move(on_item);
    return ok_status();
  });
}

std::shared_ptr<const Menu> Window::menu() const {
  std::lock_guard lock(m_mutex);
  return m_menu;
}

void Window::activate_menu_item(const std::string& id) {
  MenuEventHandler handler;
  {
    std::lock_guard lock(m_mutex);
    // An activation can name an item of a menu replaced since; an id the current menu lacks is
    // ignored.
    if (!m_menu || find_menu_item(*m_menu, id) == nullptr) return;
    // Copied so that it runs unlocked: the handler may call set_menu or remove_menu, which take
    // this non-recursive mutex and overwrite the stored function.
    handler = m_menu_handler;
  }
  // A menu may come without a handler, and calling an empty std::function would throw.
  if (handler) handler(id);
}
Status Window::set_background_color(Rgba color) {
  return on_live_window([this, color] { return do_set_background_color(color); });
}
// Ok means the request was started, not that the window has gone: a handler or the page may still
// keep it open.
Status Window::close() { return on_live_window([this] { return do_close(); }); }
Status Window::destroy() { return on_live_window([this] { return do_destroy(); }); }

}  // namespace yeru::framework
