#pragma once
// The application handle. Copies are cheap and share one application: its backend, windows,
// managed states, event listeners, async runtime and path resolver. Every function may be
// called from any thread unless it says otherwise.

#include "core/json.hpp"
#include "core/result.hpp"
#include "framework/backend.hpp"
#include "framework/geometry.hpp"
#include "framework/path_resolver.hpp"
#include "framework/runtime.hpp"
#include "framework/state_registry.hpp"
#include "framework/tray.hpp"
#include "framework/window.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yeru::framework {

struct AppOptions {
  std::string identifier = "com.yeru.editor";
  RuntimeOptions runtime;
};

// A native listener of app events; receives the payload as JSON text.
using EventListener = std::function<void(const std::string& payload_json)>;
using ListenerId = std::uint64_t;

class App {
 public:
  static App create(std::shared_ptr<Backend> backend, AppOptions options = {});

  // Windows.
  std::shared_ptr<Window> window(std::string_view label) const;
  std::vector<std::shared_ptr<Window>> windows() const;
  // A new window carries the application-wide menu, if one is set.
  Result<std::shared_ptr<Window>> create_window(WindowSpec window_spec) const;

  // The application-wide menu: set_menu replaces it as a whole on every window that carries
  // it (a window that removed its menu keeps none) and on windows created later. A menu that
  // does not check out (see prepare_menu) fails and leaves the current one in place.
  Status set_menu(Menu menu) const;
  std::shared_ptr<const Menu> menu() const;
  // Receives every activation of an item of the application-wide menu, on the main thread.
  void on_menu_event(MenuEventHandler handler) const;

  // A tray icon that lives as long as the application.
  Result<std::shared_ptr<Tray>> create_tray(TraySpec tray_spec) const;

  // Screens and the desktop.
  Result<std::optional<Monitor>> primary_monitor() const;
  Result<std::vector<Monitor>> available_monitors() const;
  Result<PhysicalPosition> cursor_position() const;
  // The clipboard's text, handed to `done` once, later, on the main thread. Never waits.
  void read_clipboard_text(std::function<void(Result<std::string>)> done) const;

  // Sends an event to the page of every webview and to the native listeners of that name.
  // Never waits for the main thread. A payload nested deeper than max_sent_json_depth goes
  // nowhere and answers an error.
  Status emit(std::string_view event, const Json& payload) const;
  ListenerId listen(std::string event, EventListener listener) const;
  void unlisten(ListenerId id) const;

  // The main thread.
  bool on_main_thread() const;
  // Queues a task on the main thread; false when the loop has ended.
  bool post_to_main(std::function<void()> task) const;
  // Queues a task on the main thread `delay` from now (a timer of the event loop); false when
  // the loop has ended.
  bool post_to_main_after(std::chrono::milliseconds delay, std::function<void()> task) const;

  Runtime& runtime() const;
  const PathResolver& paths() const;
  const std::string& identifier() const;

  // Managed state, by type.
  template <class T>
  Status manage(std::shared_ptr<T> state) const {
    return states().manage<T>(std::move(state));
  }
  template <class T>
  T& state() const {
    return states().get<T>();
  }
  StateRegistry& states() const;

  Backend& backend() const;

  // Ends the event loop with this exit code.
  void exit(int exit_code) const;
  // Whether the event loop has been asked to end (by exit, a signal or the last window);
  // any thread.
  bool exit_requested() const;

  // Stops the runtime's threads (tests and the command driver; the program itself ends by
  // leaving its event loop). Not from a runtime thread.
  void shutdown() const;

  // The application's state (app.cpp).
  struct Shared;

  // A handle that does not keep the application alive, for handlers the application itself
  // holds (menu and tray handlers), which would otherwise keep it for ever.
  class Weak {
   public:
    std::optional<App> lock() const;

   private:
    friend class App;
    std::weak_ptr<Shared> m_shared;
  };
  Weak weak() const;

 private:
  explicit App(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}
  std::shared_ptr<Shared> m_shared;
};

}  // namespace yeru::framework
