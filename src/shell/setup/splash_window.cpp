#include "shell/setup/splash_window.hpp"

#include "core/text_format.hpp"
#include "shell/main_window/main_window.hpp"

#include <cstdio>
#include <string>

namespace yeru::shell {

namespace {

bool main_window_visible(const framework::App& app) {
  const auto main_window = app.window("main");
  if (!main_window) return false;
  const auto visible = main_window->is_visible();
  return visible && *visible;
}

}  // namespace

framework::WindowSpec splash_window_spec() {
  framework::WindowSpec definition;
  definition.label = std::string(splash_label);
  definition.url = "splash.html";
  definition.title = "Yeru";
  definition.width = 160;
  definition.height = 160;
  definition.center = true;
  definition.resizable = false;
  definition.minimizable = false;
  definition.maximizable = false;
  definition.closable = false;
  definition.decorations = false;
  definition.shadow = false;
  definition.transparent = true;
  definition.background_color = framework::Rgba{0, 0, 0, 0};
  definition.always_on_top = true;
  definition.focused = false;
  definition.skip_taskbar = true;
  definition.visible = true;
  // Shown with its page already drawn, never as an empty square; a reveal that comes first
  // closes it before it was ever seen.
  definition.show_when_painted = true;
  // Its page runs in the main page's engine process: no second process to start and keep.
  definition.shares_process_with = "main";
  // A still picture: drawn without OpenGL, its page leaves nothing of its drawing behind in
  // the main page's engine process once it has closed.
  definition.accelerated_compositing = false;
  return definition;
}

void show_splash(const framework::App& app, LaunchFlags flags) {
  if (flags.background || flags.minimized) return;
  if (app.window(std::string(splash_label))) return;
  auto splash = app.create_window(splash_window_spec());
  if (!splash) {
    std::fprintf(stderr, "%s\n", format_text("[yeru] splash window: {}", splash.error()).c_str());
    return;
  }
  if (const auto webview = (*splash)->webview()) {
    webview->add_page_load_handler([weak_app = app.weak()](framework::Webview&, framework::PageLoadStage stage) {
      if (auto live = weak_app.lock()) on_splash_page_load(*live, stage);
    });
  }
  if (main_window_visible(app)) (void)(*splash)->close();
}

void on_splash_page_load(const framework::App& app, framework::PageLoadStage stage) {
  if (stage != framework::PageLoadStage::finished) return;
  if (main_window_visible(app)) close_splash(app);
}

}  // namespace yeru::shell
