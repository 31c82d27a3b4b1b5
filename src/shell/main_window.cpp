#include "shell/main_window.hpp"

#include "framework/window.hpp"

#include <atomic>
#include <chrono>
#include <thread>

namespace yeru::shell {

namespace {
std::atomic<bool> g_main_revealed{false};
constexpr auto reveal_fallback_delay = std::chrono::seconds(8);
}  // namespace

void reveal_main_window_once(const framework::App& app) {
  auto window = app.window("main");
  if (!window) return;
  // The command and the fallback may race; the exchange lets exactly one of them act.
  if (g_main_revealed.exchange(true)) return;
  // Failures are ignored: the window stays as the window system left it.
  (void)window->show();
  (void)window->set_focus();
}

void focus_main_window(const framework::App& app) {
  g_main_revealed.store(true);
  if (auto window = app.window("main")) {
    (void)window->unminimize();
    (void)window->show();
    (void)window->set_focus();
  }
  if (auto splash = app.window("splash")) (void)splash->close();
}

void start_reveal_fallback(framework::App app) {
  std::thread([app = std::move(app)] {
    std::this_thread::sleep_for(reveal_fallback_delay);
    reveal_main_window_once(app);
  }).detach();
}

void reveal_main_window_command(framework::CommandCall call) {
  reveal_main_window_once(call.app);
  call.resolver.resolve_null();
}

}  // namespace yeru::shell
