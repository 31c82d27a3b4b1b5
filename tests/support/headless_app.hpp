/*
 * Builds a backend, an application on it and one window, then keeps all three as public members so
 * a test can drive the application and look at the window from the desktop's side.
 */
#pragma once
// An application on the in-memory desktop with a hidden "main" window, torn down at the end
// of the test.

#include "framework/app.hpp"
#include "framework/headless/headless_backend.hpp"

#include <memory>

namespace yeru::testing {

struct HeadlessApp {
  explicit HeadlessApp(framework::HeadlessOptions options = {})
      : backend(framework::HeadlessBackend::create(std::move(options))),
        app(framework::App::create(backend, framework::AppOptions{.runtime = {.worker_threads = 2, .blocking_threads = 2}})) {
    framework::WindowSpec window_spec;
    window_spec.label = "main";
    window_spec.url = "index.html";
    window_spec.title = "Yeru";
    window_spec.width = 1200;
    window_spec.height = 760;
    window_spec.visible = false;
    auto window = app.create_window(window_spec);
    main_window = backend->headless_window("main");
  }
  // The application shuts down while its backend still runs; only then is the backend stopped.
  ~HeadlessApp() {
    app.shutdown();
    backend->stop();
  }
  HeadlessApp(const HeadlessApp&) = delete;
  HeadlessApp& operator=(const HeadlessApp&) = delete;

  // Declared before app because members initialize in this order and app is created from backend.
  std::shared_ptr<framework::HeadlessBackend> backend;
  framework::App app;
  std::shared_ptr<framework::HeadlessWindow> main_window;
};

}  // namespace yeru::testing
