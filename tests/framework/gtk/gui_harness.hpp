#pragma once
// An application on the desktop backend, for tests that need real windows and pages. The
// test runs under tests/support/run_with_display.sh (an X server of its own). The GTK loop
// runs on the test's main thread while the test body runs on a worker; the body reaches the
// main thread through the App as any worker would.

#include "framework/app.hpp"
#include "framework/command_bridge.hpp"
#include "framework/gtk/desktop_backend.hpp"
#include "framework/invoke_key.hpp"
#include "framework/webview.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

namespace yeru::testing {

struct GuiOptions {
  // Pages of the application's own scheme by path ("/index.html"), served as HTML.
  std::map<std::string, std::string> pages;
  framework::InvokeHandler invoke_handler = [](framework::CommandCall&) { return false; };
  framework::PluginCommandCheck check_plugin_command = [](std::string_view, std::string_view) { return false; };
  std::size_t max_call_bytes = framework::default_max_call_bytes;
};

class GuiHarness {
 public:
  explicit GuiHarness(GuiOptions options = {}) : m_options(std::move(options)) {
    framework::DesktopOptions desktop;
    desktop.serve_page = [pages = m_options.pages](std::string_view path) -> std::optional<framework::PageResponse> {
      const auto page = pages.find(std::string(path));
      if (page == pages.end()) return std::nullopt;
      // A policy like the application's: calls must pass under connect-src *.
      return framework::PageResponse{Bytes(page->second.begin(), page->second.end()), "text/html",
                                     "default-src 'self' data: blob:; script-src 'self' 'unsafe-eval' "
                                     "'unsafe-inline' blob:; connect-src * blob:; object-src 'none'"};
    };
    desktop.exit_when_last_window_closes = false;
    auto created = framework::DesktopBackend::create(std::move(desktop));
    if (!created) throw std::runtime_error(created.error());
    backend = std::move(*created);
    app.emplace(framework::App::create(backend, {.runtime = {.worker_threads = 2, .blocking_threads = 2}}));
    invoke_key = framework::generate_invoke_key();
    bridge = std::make_shared<framework::CommandBridge>(
        *app, framework::BridgeOptions{.invoke_key = invoke_key,
                                       .page_origin = std::string(framework::page_origin),
                                       .ipc_url = std::string(framework::ipc_url),
                                       .check_plugin_command = m_options.check_plugin_command,
                                       .invoke_handler = m_options.invoke_handler,
                                       .max_call_bytes = m_options.max_call_bytes});
    backend->set_bridge(bridge);
  }

  ~GuiHarness() {
    backend->shutdown();
    app->shutdown();
  }
  GuiHarness(const GuiHarness&) = delete;
  GuiHarness& operator=(const GuiHarness&) = delete;

  // Runs `body` on a worker while this thread runs the event loop, which ends when the body
  // returns.
  void run(const std::function<void()>& body) {
    std::thread worker([&] {
      body();
      backend->request_exit(0);
    });
    backend->run();
    worker.join();
  }

  // Creates a window that shows `url` and waits until its page has loaded. Any thread but main.
  std::shared_ptr<framework::Window> open_window(const std::string& label, const std::string& url,
                                                 bool visible = false) {
    auto loaded = std::make_shared<Mailbox<bool>>();
    auto window = framework::run_on_main(*backend->main_thread(),
                                         [&]() -> Result<std::shared_ptr<framework::Window>> {
      framework::WindowSpec window_spec;
      window_spec.label = label;
      window_spec.url = url;
      window_spec.title = "Yeru test";
      window_spec.width = 800;
      window_spec.height = 600;
      window_spec.visible = visible;
      auto created = app->create_window(window_spec);
      // Added in the same main-thread task, before the page can finish loading.
      if (created) {
        (*created)->webview()->add_page_load_handler([loaded](framework::Webview&, framework::PageLoadStage stage) {
          if (stage == framework::PageLoadStage::finished) loaded->put(true);
        });
      }
      return created;
    });
    if (!window) {
      ADD_FAILURE() << "window " << label << ": " << window.error();
      return nullptr;
    }
    EXPECT_TRUE(loaded->wait(std::chrono::seconds(20)).has_value()) << "the page of " << label << " did not load";
    return *window;
  }

  // Runs `body` as an async function in the page of `label` and answers its result. Scripts
  // that move tens of megabytes get a longer `deadline`, since a loaded machine slows them most.
  Json page(const std::string& label, const std::string& body,
            std::chrono::seconds deadline = std::chrono::seconds(20)) {
    auto result = backend->call_page_function(label, body, deadline);
    if (!result) {
      ADD_FAILURE() << "page script in " << label << ": " << result.error();
      return Json();
    }
    return parse_json(*result).value();
  }

  std::shared_ptr<framework::DesktopBackend> backend;
  std::optional<framework::App> app;
  std::string invoke_key;
  std::shared_ptr<framework::CommandBridge> bridge;

 private:
  GuiOptions m_options;
};

// An own page with nothing in it but the bridge.
inline constexpr const char* blank_page = "<!doctype html><html><head><title>t</title></head><body></body></html>";

}  // namespace yeru::testing
