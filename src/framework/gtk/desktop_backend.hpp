#pragma once
// The desktop backend: GTK 3 windows with a WebKitGTK webview each. Pages of the
// application come from the page scheme, which start-up serves through `serve_page`; the
// pages' calls arrive on the IPC scheme and go to the command bridge that start-up connects.
// This header is free of GTK types; the rest of the folder is the only code that sees them.

#include "core/json.hpp"
#include "core/result.hpp"
#include "framework/backend.hpp"
#include "framework/command_bridge.hpp"
#include "framework/page_address.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace yeru::framework {

// One file of the application's pages.
struct PageResponse {
  Bytes body;
  std::string mime_type;
  std::string content_security_policy;  // sent as the page's policy header unless empty
};

// The page at a path such as "/index.html" (percent escapes decoded), or none.
using PageSource = std::function<std::optional<PageResponse>(std::string_view path)>;

struct DesktopOptions {
  // Program name for the window system (both parts of WM_CLASS) and desktop entries.
  std::string program_name = "com.yeru.editor";
  PageSource serve_page = {};
  // Where the webviews keep storage and caches; none keeps everything in memory.
  std::optional<std::filesystem::path> webview_data_dir = {};
  // Ends the event loop with exit code 0 once the last window is gone.
  bool exit_when_last_window_closes = true;
};

class DesktopBackend final : public Backend {
 public:
  // Opens the display and prepares the web engine. Call it on the thread that will run the
  // event loop; that thread is the main thread from then on.
  static Result<std::shared_ptr<DesktopBackend>> create(DesktopOptions options);
  ~DesktopBackend() override;
  DesktopBackend(const DesktopBackend&) = delete;
  DesktopBackend& operator=(const DesktopBackend&) = delete;

  // Backend
  std::shared_ptr<MainThread> main_thread() override;
  std::shared_ptr<Window> find_window(std::string_view label) override;
  std::vector<std::shared_ptr<Window>> list_windows() override;
  Result<std::shared_ptr<Window>> create_window(const WindowSpec& window_spec) override;
  Result<std::optional<Monitor>> primary_monitor() override;
  Result<std::vector<Monitor>> available_monitors() override;
  Result<PhysicalPosition> cursor_position() override;
  void request_clipboard_text(std::function<void(Result<std::string>)> done) override;
  Result<std::shared_ptr<Tray>> create_tray(const TraySpec& tray_spec) override;
  void request_exit(int exit_code) override;
  bool exit_requested() override;

  // Connects the command bridge; the caller keeps it alive (the backend holds it weakly, so
  // that the bridge's App, which holds this backend, forms no cycle). Pages created later get
  // its script. Any thread.
  void set_bridge(std::weak_ptr<CommandBridge> bridge);

  // SIGTERM, SIGINT and SIGHUP end the event loop with exit code 0, so that a logout or a
  // kill from a terminal still saves what the end of the loop saves. Main thread.
  void exit_on_termination_signals();

  // Runs the event loop until request_exit and answers the exit code. Main thread.
  int run();
  // Destroys the remaining windows (no close requests) and drops queued tasks. Main thread,
  // after run().
  void shutdown();

  // Runs `function_body` as the body of an async function in the page of the window
  // `label` and answers its result as JSON text ("null" for undefined). For tests and
  // diagnostics; not from the main thread, which must stay free to run the call.
  Result<std::string> call_page_function(std::string_view label, std::string function_body,
                                         std::chrono::milliseconds deadline);
  // Puts text on the clipboard. Main thread or posted.
  Status write_clipboard_text(std::string text);

  struct Shared;

 private:
  explicit DesktopBackend(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> m_shared;
};

}  // namespace yeru::framework
