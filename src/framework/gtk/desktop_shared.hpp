#pragma once
// What the backend, its windows, webviews and scheme handlers share. Internal to gtk/.

#include "framework/command_bridge.hpp"
#include "framework/gtk/desktop_backend.hpp"
#include "framework/gtk/desktop_main_thread.hpp"
#include "framework/gtk/glib_ptr.hpp"

#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace yeru::framework {

class DesktopWindow;
class DesktopWebview;

struct DesktopBackend::Shared : std::enable_shared_from_this<DesktopBackend::Shared> {
  DesktopOptions options;
  std::shared_ptr<DesktopMainThread> main_thread;
  glib::ObjectPtr<WebKitWebContext> web_context;
  GMainLoop* loop = nullptr;  // while run() runs; main thread only

  // Any thread.
  std::shared_ptr<CommandBridge> bridge() const;
  void set_bridge(std::weak_ptr<CommandBridge> bridge);
  std::shared_ptr<DesktopWindow> find_window(std::string_view label) const;
  std::vector<std::shared_ptr<DesktopWindow>> windows() const;
  void request_exit(int exit_code);
  std::optional<int> exit_code() const;

  // Main thread.
  void add_window(std::shared_ptr<DesktopWindow> window);
  // Forgets a destroyed window; ends the loop when it was the last and the options say so.
  void forget_window(const DesktopWindow& window);
  std::shared_ptr<DesktopWebview> find_webview(WebKitWebView* view) const;

 private:
  mutable std::mutex m_mutex;  // guards the members below
  std::weak_ptr<CommandBridge> m_bridge;
  std::vector<std::shared_ptr<DesktopWindow>> m_windows;
  std::optional<int> m_exit_code;
};

// Registers the page and IPC schemes on the web context (uri_schemes.cpp).
void register_uri_schemes(const std::shared_ptr<DesktopBackend::Shared>& shared);

}  // namespace yeru::framework
