#pragma once
// What a desktop backend (GTK, or the in-memory one for tests) provides. The App wraps it and
// takes care of threads: the functions marked "main thread" are only called there.

#include "core/result.hpp"
#include "framework/geometry.hpp"
#include "framework/main_thread.hpp"
#include "framework/tray.hpp"
#include "framework/window.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yeru::framework {

class Backend {
 public:
  virtual ~Backend() = default;

  virtual std::shared_ptr<MainThread> main_thread() = 0;

  // Live windows by label; any thread.
  virtual std::shared_ptr<Window> find_window(std::string_view label) = 0;
  virtual std::vector<std::shared_ptr<Window>> list_windows() = 0;

  // Main thread.
  virtual Result<std::shared_ptr<Window>> create_window(const WindowSpec& window_spec) = 0;
  virtual Result<std::optional<Monitor>> primary_monitor() = 0;
  virtual Result<std::vector<Monitor>> available_monitors() = 0;
  virtual Result<PhysicalPosition> cursor_position() = 0;
  // Asks the clipboard's owner for its text and calls `done` once with it, later (the owner may
  // be another program) and on the main thread; never waits in a nested loop.
  virtual void request_clipboard_text(std::function<void(Result<std::string>)> done) = 0;

  // Shows a tray icon until the backend goes away. Main thread.
  virtual Result<std::shared_ptr<Tray>> create_tray(const TraySpec& tray_spec) = 0;

  // Ends the event loop with this exit code; any thread.
  virtual void request_exit(int exit_code) = 0;
  // Whether the event loop has been asked to end; any thread.
  virtual bool exit_requested() = 0;
};

}  // namespace yeru::framework
