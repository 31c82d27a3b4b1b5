// From a global shortcut pressed while another program's window is active to the main window
// being the active one: the key goes to the X server through XTest (as a keyboard would send
// it), the grab delivers it, the summon handler presents the main window with the key's time,
// and the window manager activates it. Run under a window manager:
//   tests/support/run_with_display.sh --wm build/bench/shortcut_bench [presses]
// Prints every latency, then p50 and p90 in milliseconds.

#include "framework/app.hpp"
#include "framework/gtk/desktop_backend.hpp"
#include "framework/gtk/keybinder_shortcuts.hpp"
#include "shell/shortcuts/global_shortcuts.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

// Xlib names its own result type with a macro that would replace ours.
#undef Status

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace yeru;

constexpr const char* page = "<!doctype html><html><head><title>Yeru</title></head><body></body></html>";

bool wait_for(const std::function<bool()>& condition) {
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return false;
}

bool focused(const std::shared_ptr<framework::Window>& window) {
  const auto answer = window->is_focused();
  return answer && *answer;
}

void type_shortcut(Display* display) {
  const KeyCode keys[] = {XKeysymToKeycode(display, XK_Control_L), XKeysymToKeycode(display, XK_Alt_L),
                          XKeysymToKeycode(display, XK_y)};
  for (const KeyCode key : keys) XTestFakeKeyEvent(display, key, True, CurrentTime);
  for (auto it = std::rbegin(keys); it != std::rend(keys); ++it) XTestFakeKeyEvent(display, *it, False, CurrentTime);
  XFlush(display);
}

}  // namespace

int main(int argc, char** argv) {
  const int presses = argc > 1 ? std::atoi(argv[1]) : 40;
  framework::DesktopOptions options;
  options.serve_page = [](std::string_view) -> std::optional<framework::PageResponse> {
    return framework::PageResponse{Bytes(page, page + std::char_traits<char>::length(page)), "text/html", ""};
  };
  options.exit_when_last_window_closes = false;
  auto backend = framework::DesktopBackend::create(std::move(options));
  if (!backend) {
    std::fprintf(stderr, "%s\n", backend.error().c_str());
    return 1;
  }
  const auto app = framework::App::create(*backend);
  if (!shell::manage_global_shortcuts(app, framework::KeybinderShortcuts::create(shell::global_shortcut_handler(app)))) return 1;

  std::vector<double> latencies;
  std::thread driver([&] {
    Display* display = XOpenDisplay(nullptr);
    std::shared_ptr<framework::Window> main;
    std::shared_ptr<framework::Window> other;
    const Status ready = framework::run_on_main(*(*backend)->main_thread(), [&]() -> Status {
      framework::WindowSpec definition;
      definition.label = "main";
      definition.url = "index.html";
      definition.title = "Yeru";
      definition.visible = true;
      main = TRY(app.create_window(definition));
      definition.label = "other";
      definition.title = "Other program";
      other = TRY(app.create_window(definition));
      return shell::set_app_shortcut(app, shell::ShortcutSlot::summon, std::string("Ctrl+Alt+Y"));
    });
    if (!ready) std::fprintf(stderr, "%s\n", ready.error().c_str());
    for (int i = 0; ready && i < presses && display != nullptr; ++i) {
      (void)other->set_focus();
      if (!wait_for([&] { return focused(other) && !focused(main); })) break;
      const auto start = Clock::now();
      type_shortcut(display);
      if (!wait_for([&] { return focused(main); })) break;
      latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    if (display != nullptr) XCloseDisplay(display);
    (*backend)->request_exit(0);
  });
  (*backend)->run();
  driver.join();
  if (latencies.empty()) {
    std::fprintf(stderr, "no press reached the main window\n");
    return 1;
  }
  for (const double latency : latencies) std::printf("%.2f\n", latency);
  std::sort(latencies.begin(), latencies.end());
  std::printf("presses %zu  p50 %.2f ms  p90 %.2f ms\n", latencies.size(), latencies[latencies.size() / 2],
              latencies[latencies.size() * 9 / 10]);
  (*backend)->shutdown();
  app.shutdown();
  return 0;
}
