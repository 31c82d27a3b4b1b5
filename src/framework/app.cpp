/*
 * Each App copy is a thin handle on one Shared record, and its methods either read that record or
 * forward to the backend. Work that creates windows and trays, changes menus or queries screens is
 * wrapped in a task for run_on_main, while window lookup, events and exit requests go straight
 * through. Two mutexes guard the menu and listener data, and callbacks are copied out under the
 * lock and called after it is released. Menu handlers given to windows hold the record weakly and
 * look up the current handler at each activation.
 */
#include "framework/app.hpp"

#include "core/json_limits.hpp"
#include "framework/webview.hpp"

#include <map>
#include <utility>
#include <mutex>

namespace yeru::framework {

struct App::Shared {
  Shared(std::shared_ptr<Backend> backend_in, AppOptions options)
      : backend(std::move(backend_in)),
        main_thread(backend->main_thread()),
        runtime(options.runtime),
        paths(options.identifier) {}

  // Must stay ahead of main_thread: members are initialised in declaration order, and main_thread
  // is obtained through this one.
  std::shared_ptr<Backend> backend;
  std::shared_ptr<MainThread> main_thread;
  Runtime runtime;
  PathResolver paths;
  StateRegistry states;

  std::mutex menu_mutex;  // guards the three members below
  std::shared_ptr<const Menu> menu;
  MenuEventHandler menu_handler;
  std::vector<std::shared_ptr<Tray>> trays;

  // Guards the id counter and the listener table; it is separate from menu_mutex, and no function
  // here holds both.
  std::mutex listeners_mutex;
  ListenerId next_listener_id = 1;
  // Ordered by id, and ids only grow, so emit calls listeners in the order they were registered.
  std::map<ListenerId, std::pair<std::string, EventListener>> listeners;
};

App App::create(std::shared_ptr<Backend> backend, AppOptions options) {
  return App(std::make_shared<Shared>(std::move(backend), std::move(options)));
}

std::shared_ptr<Window> App::window(std::string_view label) const { return m_shared->backend->find_window(label); }

std::vector<std::shared_ptr<Window>> App::windows() const { return m_shared->backend->list_windows(); }

namespace {

// Activations reach the handler set at that moment; the window holds the application weakly.
MenuEventHandler app_menu_handler(const std::shared_ptr<App::Shared>& shared);

}  // namespace

Result<std::shared_ptr<Window>> App::create_window(WindowSpec window_spec) const {
  // The task gets its own reference to the state, so it does not depend on this handle living
  // until it runs.
  auto shared = m_shared;
  return run_on_main(*m_shared->main_thread, [shared, window_spec = std::move(window_spec)]() -> Result<std::shared_ptr<Window>> {
    auto window = TRY(shared->backend->create_window(window_spec));
    std::shared_ptr<const Menu> menu;
    {
      // The lock covers the copy only. The handler passed to set_menu takes the same non-recursive
      // mutex, so holding it across the window call could deadlock.
      std::lock_guard lock(shared->menu_mutex);
      menu = shared->menu;
    }
    // A window that cannot take the menu is still a window.
    if (menu) (void)window->set_menu(menu, app_menu_handler(shared));
    return window;
  });
}

Status App::set_menu(Menu menu) const {
  // Checked on the calling thread, before a task is queued or any state is touched.
  auto prepared = TRY(prepare_menu(std::move(menu)));
  auto shared = m_shared;
  return run_on_main(*m_shared->main_thread, [shared, prepared]() -> Status {
    std::shared_ptr<const Menu> previous;
    {
      std::lock_guard lock(shared->menu_mutex);
      // The old pointer is kept because it identifies the windows to update. With menu A on
      // windows 1 and 2, and 2 having removed its own, setting B changes window 1 only. If no menu
      // was set before, no open window is touched and B reaches only windows created later.
      previous = std::exchange(shared->menu, prepared);
    }
    for (const auto& window : shared->backend->list_windows()) {
      // Only windows that carry the application-wide menu follow it; a window that went away
      // meanwhile is no reason to fail.
      if (previous && window->menu() == previous) (void)window->set_menu(prepared, app_menu_handler(shared));
    }
    return ok_status();
  });
}

// Null until a menu is set. The caller shares an immutable menu, so a later set_menu swaps the
// pointer without altering what was returned.
std::shared_ptr<const Menu> App::menu() const {
  std::lock_guard lock(m_shared->menu_mutex);
  return m_shared->menu;
}

void App::on_menu_event(MenuEventHandler handler) const {
  std::lock_guard lock(m_shared->menu_mutex);
  // Windows need no update: their handlers read this member at activation time. An empty handler
  // makes later activations do nothing.
  m_shared->menu_handler = std::move(handler);
}

Result<std::shared_ptr<Tray>> App::create_tray(TraySpec tray_spec) const {
  // Only the verdict matters here; the prepared copy is discarded and the backend receives the
  // spec as given.
  TRY(prepare_menu(Menu{tray_spec.menu}));
  auto shared = m_shared;
  return run_on_main(*m_shared->main_thread, [shared, tray_spec = std::move(tray_spec)]() -> Result<std::shared_ptr<Tray>> {
    auto tray = TRY(shared->backend->create_tray(tray_spec));
    // Taken after the backend call, so tray creation runs unlocked. The list then keeps a
    // reference for as long as the shared state exists.
    std::lock_guard lock(shared->menu_mutex);
    shared->trays.push_back(tray);
    return tray;
  });
}

namespace {

MenuEventHandler app_menu_handler(const std::shared_ptr<App::Shared>& shared) {
  return [weak = std::weak_ptr<App::Shared>(shared)](const std::string& id) {
    // Keeps the state alive until the handler returns, even if the last App handle goes away
    // meanwhile.
    const auto live = weak.lock();
    if (!live) return;
    MenuEventHandler handler;
    {
      // Copying lets the handler run unlocked, so it may itself call on_menu_event or set_menu
      // without deadlocking on this mutex.
      std::lock_guard lock(live->menu_mutex);
      handler = live->menu_handler;
    }
    if (handler) handler(id);
  };
}

}  // namespace

Result<std::optional<Monitor>> App::primary_monitor() const {
  auto backend = m_shared->backend;
  return run_on_main(*m_shared->main_thread, [backend] { return backend->primary_monitor(); });
}

Result<std::vector<Monitor>> App::available_monitors() const {
  auto backend = m_shared->backend;
  return run_on_main(*m_shared->main_thread, [backend] { return backend->available_monitors(); });
}

Result<PhysicalPosition> App::cursor_position() const {
  auto backend = m_shared->backend;
  return run_on_main(*m_shared->main_thread, [backend] { return backend->cursor_position(); });
}

void App::read_clipboard_text(std::function<void(Result<std::string>)> done) const {
  auto backend = m_shared->backend;
  if (m_shared->main_thread->is_current()) return backend->request_clipboard_text(std::move(done));
  // Shared between the task and this function, because the callback is still needed here if
  // posting fails. In that case the error is delivered from the calling thread.
  auto shared_done = std::make_shared<std::function<void(Result<std::string>)>>(std::move(done));
  const bool posted = m_shared->main_thread->post([backend, shared_done] {
    // Moving from a std::function leaves it unspecified, so it is then cleared to let go of
    // whatever it captured.
    backend->request_clipboard_text(std::move(*shared_done));
    *shared_done = nullptr;
  });
  if (!posted) (*shared_done)(Error{event_loop_gone_text});
}

Status App::emit(std::string_view event, const Json& payload) const {
  const std::string name(event);
  // Serialised once, before any delivery, so a payload that cannot be written reaches neither
  // pages nor listeners.
  const std::string payload_json = TRY(dump_json_to_send(payload));
  for (const auto& window : windows()) {
    if (auto webview = window->webview()) {
      // One page that is gone must not keep the others from hearing the event.
      (void)webview->post_event(name, payload_json);
    }
  }
  // Listeners are called from this copy, on the emitting thread and without the lock, so they may
  // listen, unlisten or emit again. One removed after the copy was made can still be called this
  // once.
  std::vector<EventListener> matching;
  {
    std::lock_guard lock(m_shared->listeners_mutex);
    for (const auto& [id, entry] : m_shared->listeners) {
      if (entry.first == name) matching.push_back(entry.second);
    }
  }
  for (const auto& listener : matching) listener(payload_json);
  return ok_status();
}

ListenerId App::listen(std::string event, EventListener listener) const {
  std::lock_guard lock(m_shared->listeners_mutex);
  const ListenerId id = m_shared->next_listener_id++;
  m_shared->listeners.emplace(id, std::make_pair(std::move(event), std::move(listener)));
  return id;
}

void App::unlisten(ListenerId id) const {
  std::lock_guard lock(m_shared->listeners_mutex);
  // An unknown or already removed id erases nothing.
  m_shared->listeners.erase(id);
}

bool App::on_main_thread() const { return m_shared->main_thread->is_current(); }

bool App::post_to_main(std::function<void()> task) const { return m_shared->main_thread->post(std::move(task)); }

bool App::post_to_main_after(std::chrono::milliseconds delay, std::function<void()> task) const {
  return m_shared->main_thread->post_after(delay, std::move(task));
}

Runtime& App::runtime() const { return m_shared->runtime; }

const PathResolver& App::paths() const { return m_shared->paths; }

const std::string& App::identifier() const { return m_shared->paths.identifier(); }

StateRegistry& App::states() const { return m_shared->states; }

std::optional<App> App::Weak::lock() const {
  auto shared = m_shared.lock();
  // Empty once the last owner of the shared state is gone; otherwise the returned App keeps it
  // alive.
  if (!shared) return std::nullopt;
  return App(std::move(shared));
}

App::Weak App::weak() const {
  Weak weak;
  weak.m_shared = m_shared;
  return weak;
}

Backend& App::backend() const { return *m_shared->backend; }

void App::exit(int exit_code) const { m_shared->backend->request_exit(exit_code); }

bool App::exit_requested() const { return m_shared->backend->exit_requested(); }

// Stops the runtime only; ending the event loop is a separate request made through exit.
void App::shutdown() const { m_shared->runtime.shutdown(); }

}  // namespace yeru::framework
