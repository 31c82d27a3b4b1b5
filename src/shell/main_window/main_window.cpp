/*
 * Carries the main window from its first showing to its end, around one MainWindowLife kept in the
 * application's managed states. The page's command, the fallback timer and focus_main_window meet
 * at its `revealed` flag, so the reveal sequence runs at most once. Without that state the reveal,
 * its fallback and the close handling do nothing, so manage_main_window_life has to run first.
 * Timers and event handlers hold weak references and take strong ones only while they run.
 */
#include "shell/main_window/main_window.hpp"

#include "core/json.hpp"
#include "framework/window.hpp"
#include "shell/main_window/window_clamp.hpp"

#include <fstream>
#include <sstream>

namespace yeru::shell {

namespace {

std::shared_ptr<MainWindowLife> life_of(const framework::App& app) { return app.states().find<MainWindowLife>(); }

// The close watchdog: the page had its time to hold the close; without a fresh hold the
// window goes.
void close_watchdog(framework::App::Weak weak_app, std::weak_ptr<framework::Window> weak_window) {
  const auto app = weak_app.lock();
  if (!app) return;
  const auto life = life_of(*app);
  if (!life) return;
  // Cleared before the hold is looked at: when the page keeps the window, the next close request
  // must find false here to start a new watchdog.
  life->close_pending.store(false);
  if (life->hold_close.load()) {
    // A hold counts from the page's last hold call: one made 9 s ago keeps the window, one made 10
    // s ago or earlier no longer does.
    const std::int64_t held_for = std::max<std::int64_t>(0, life->clock->steady_ms() - life->hold_close_at.load());
    if (held_for < hold_close_limit_ms) return;
  }
  if (auto window = weak_window.lock()) (void)window->destroy();
}

void on_close_requested(const framework::App& app, framework::Window& window, framework::WindowEvent& event) {
  const auto life = life_of(app);
  if (!life) return;
  if (life->background_mode.load()) {
    event.prevent_close = true;
    (void)window.hide();
    return;
  }
  // Further close requests during the 1500 ms find true and leave, so they share the watchdog that
  // is already running.
  if (life->close_pending.exchange(true)) return;
  life->clock->after(close_watchdog_ms, [weak_app = app.weak(), weak_window = window.weak_from_this()] {
    close_watchdog(weak_app, weak_window);
  });
}

}  // namespace

void MainWindowLife::remember_activation_token(std::string token) {
  std::lock_guard lock(m_token_mutex);
  // Token and time change under one lock, so a reader cannot pair a new token with an old time.
  m_token = std::move(token);
  m_token_at = clock->steady_ms();
}

std::string MainWindowLife::fresh_activation_token() const {
  std::lock_guard lock(m_token_mutex);
  // Reading does not use the token up; calls within the 10 s get the same one.
  if (m_token.empty() || clock->steady_ms() - m_token_at >= activation_token_life_ms) return {};
  return m_token;
}

Status manage_main_window_life(const framework::App& app, std::shared_ptr<ShellClock> clock, LaunchFlags flags,
                               std::shared_ptr<framework::WindowStatePlugin> window_state) {
  return app.manage(std::make_shared<MainWindowLife>(std::move(clock), flags, std::move(window_state)));
}

void watch_main_window(const framework::App& app, const std::shared_ptr<framework::Window>& main_window) {
  // A strong capture would keep the application alive for as long as the window holds this
  // handler.
  main_window->add_event_handler([weak_app = app.weak()](framework::Window& window, framework::WindowEvent& event) {
    const auto live = weak_app.lock();
    if (!live) return;
    if (event.kind == framework::WindowEventKind::close_requested) on_close_requested(*live, window, event);
    // Nobody is served by a program without its main window.
    if (event.kind == framework::WindowEventKind::destroyed) live->exit(0);
  });
}

void clamp_main_window(const framework::App& app) {
  const auto window = app.window("main");
  const auto life = life_of(app);
  if (!window || !life) return;
  clamp_window(app, *window, life->ever_maximized);
}

void close_splash(const framework::App& app) {
  if (auto splash = app.window("splash")) (void)splash->close();
}

// Reads the file anew at each call; {"main":{"maximized":true}} gives true. A missing file, broken
// JSON or a value that is not a boolean gives none, which callers can tell from a stored false.
std::optional<bool> stored_main_maximized(const framework::App& app) {
  const auto life = life_of(app);
  if (!life || !life->window_state) return std::nullopt;
  const auto path = life->window_state->file_path();
  if (!path) return std::nullopt;
  std::ifstream file(*path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  const auto parsed = parse_json(text.str());
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto main = parsed->find("main");
  if (main == parsed->end() || !main->is_object()) return std::nullopt;
  const auto maximized = main->find("maximized");
  if (maximized == main->end() || !maximized->is_boolean()) return std::nullopt;
  return maximized->get<bool>();
}

void reveal_main_window_once(const framework::App& app) {
  const auto window = app.window("main");
  const auto life = life_of(app);
  // Tested before the exchange, so that a call made too early does not use up the one reveal.
  if (!window || !life) return;
  // The command and the fallback may race; the exchange lets exactly one of them act.
  if (life->revealed.exchange(true)) return;
  // A background start uses up the reveal without showing the window; the fallback then finds the
  // flag set, while focus_main_window can still show it.
  if (life->flags.background) return close_splash(app);
  // Failures are ignored: the window stays as the window system left it.
  clamp_window(app, *window, life->ever_maximized);
  (void)window->show();
  clamp_window(app, *window, life->ever_maximized);
  if (stored_main_maximized(app) == true) (void)window->maximize();
  if (life->flags.minimized) {
    (void)window->minimize();
  } else {
    (void)window->set_focus();
  }
  // The window manager and GTK settle the window's frame and size some time after it is
  // shown; the clamp looks again then.
  for (const auto delay : reclamp_delays_ms) {
    life->clock->after(delay, [weak_app = app.weak()] {
      if (auto live = weak_app.lock()) clamp_main_window(*live);
    });
  }
  close_splash(app);
}

void start_reveal_fallback(const framework::App& app) {
  const auto life = life_of(app);
  if (!life) return;
  // This timer is not cancelled when the page reveals first; its call then stops at the `revealed`
  // flag.
  life->clock->after(reveal_fallback_ms, [weak_app = app.weak()] {
    if (auto live = weak_app.lock()) reveal_main_window_once(*live);
  });
}

void focus_main_window(const framework::App& app) {
  const auto life = life_of(app);
  std::string token;
  if (life) {
    // Set without asking for the old value, since focusing acts each time. A reveal still to come
    // is thereby dropped; with the minimized flag it would minimize the window just brought
    // forward.
    life->revealed.store(true);
    token = life->fresh_activation_token();
  }
  if (auto window = app.window("main")) {
    (void)window->unminimize();
    (void)window->show();
    (void)window->set_focus_with_token(std::move(token));
  }
  close_splash(app);
}

}  // namespace yeru::shell
