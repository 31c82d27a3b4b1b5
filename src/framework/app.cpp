#include "framework/app.hpp"

#include "framework/webview.hpp"

#include <map>
#include <mutex>

namespace yeru::framework {

struct App::Shared {
  Shared(std::shared_ptr<Backend> backend_in, AppOptions options)
      : backend(std::move(backend_in)),
        main_thread(backend->main_thread()),
        runtime(options.runtime),
        paths(options.identifier) {}

  std::shared_ptr<Backend> backend;
  std::shared_ptr<MainThread> main_thread;
  Runtime runtime;
  PathResolver paths;
  StateRegistry states;

  std::mutex listeners_mutex;
  ListenerId next_listener_id = 1;
  std::map<ListenerId, std::pair<std::string, EventListener>> listeners;
};

App App::create(std::shared_ptr<Backend> backend, AppOptions options) {
  return App(std::make_shared<Shared>(std::move(backend), std::move(options)));
}

std::shared_ptr<Window> App::window(std::string_view label) const { return m_shared->backend->find_window(label); }

std::vector<std::shared_ptr<Window>> App::windows() const { return m_shared->backend->list_windows(); }

Result<std::shared_ptr<Window>> App::create_window(WindowSpec window_spec) const {
  auto backend = m_shared->backend;
  return run_on_main(*m_shared->main_thread, [backend, window_spec = std::move(window_spec)] { return backend->create_window(window_spec); });
}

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

Result<std::string> App::read_clipboard_text() const {
  auto backend = m_shared->backend;
  return run_on_main(*m_shared->main_thread, [backend] { return backend->read_clipboard_text(); });
}

Status App::emit(std::string_view event, const Json& payload) const {
  const std::string name(event);
  const std::string payload_json = dump_json(payload);
  for (const auto& window : windows()) {
    if (auto webview = window->webview()) {
      // One page that is gone must not keep the others from hearing the event.
      (void)webview->post_event(name, payload_json);
    }
  }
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
  m_shared->listeners.erase(id);
}

bool App::on_main_thread() const { return m_shared->main_thread->is_current(); }

bool App::post_to_main(std::function<void()> task) const { return m_shared->main_thread->post(std::move(task)); }

Runtime& App::runtime() const { return m_shared->runtime; }

const PathResolver& App::paths() const { return m_shared->paths; }

const std::string& App::identifier() const { return m_shared->paths.identifier(); }

StateRegistry& App::states() const { return m_shared->states; }

Backend& App::backend() const { return *m_shared->backend; }

void App::exit(int exit_code) const { m_shared->backend->request_exit(exit_code); }

void App::shutdown() const { m_shared->runtime.shutdown(); }

}  // namespace yeru::framework
