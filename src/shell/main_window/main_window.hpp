#pragma once
// The main window's life after it is created: the one-time reveal (clamp, show, clamp,
// stored maximize, focus or minimize, three later re-clamps, splash closed) with its 8-second
// fallback, bringing it forward for launch requests, close requests (hidden in background
// mode, otherwise a close watchdog that destroys it unless the page holds the close) and the
// end of the program when it is destroyed.

#include "framework/app.hpp"
#include "framework/window_state.hpp"
#include "shell/launch/launch_flags.hpp"
#include "shell/shell_clock.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace yeru::shell {

inline constexpr std::int64_t reveal_fallback_ms = 8000;
inline constexpr std::int64_t reclamp_delays_ms[] = {250, 1200, 3000};
inline constexpr std::int64_t close_watchdog_ms = 1500;
inline constexpr std::int64_t hold_close_limit_ms = 10000;
// How long the token of the last start that asked for the window stays usable for a
// show_main_window of the page (which answers that start's request a moment later).
inline constexpr std::int64_t activation_token_life_ms = 10000;

// The managed state of the main window's life; one per application.
struct MainWindowLife {
  MainWindowLife(std::shared_ptr<ShellClock> shell_clock, LaunchFlags launch,
                 std::shared_ptr<framework::WindowStatePlugin> stored_state)
      : clock(std::move(shell_clock)), flags(launch), window_state(std::move(stored_state)) {}

  const std::shared_ptr<ShellClock> clock;
  const LaunchFlags flags;
  const std::shared_ptr<framework::WindowStatePlugin> window_state;  // null: nothing stored
  std::atomic<bool> revealed{false};
  std::atomic<bool> background_mode{false};
  std::atomic<bool> close_pending{false};
  std::atomic<bool> ever_maximized{false};
  std::atomic<bool> hold_close{false};
  std::atomic<std::int64_t> hold_close_at{0};  // steady milliseconds

  // The token of the last start that asked for the window, and when it came (steady ms).
  void remember_activation_token(std::string token);
  std::string fresh_activation_token() const;

 private:
  mutable std::mutex m_token_mutex;  // guards the two members below
  std::string m_token;
  std::int64_t m_token_at = 0;
};

// Registers the state. Start-up, before the main window exists.
Status manage_main_window_life(const framework::App& app, std::shared_ptr<ShellClock> clock, LaunchFlags flags,
                               std::shared_ptr<framework::WindowStatePlugin> window_state);

// Follows the main window's close requests and its end. Once, right after it is created.
void watch_main_window(const framework::App& app, const std::shared_ptr<framework::Window>& main_window);

// The one-time reveal; without a main window it does nothing and a later call may still
// reveal. Any thread.
void reveal_main_window_once(const framework::App& app);

// Reveals the main window 8 s from now, unless it was revealed before.
void start_reveal_fallback(const framework::App& app);

// Brings the main window forward at any time (launch requests, tray, page): counts as its
// reveal, then unminimizes, shows and focuses it (with the last start's activation token
// while it is fresh), and closes the splash window. Failures are ignored. Any thread.
void focus_main_window(const framework::App& app);

void close_splash(const framework::App& app);

// The stored maximized state of `main`: none when nothing usable is stored.
std::optional<bool> stored_main_maximized(const framework::App& app);

// Runs the clamp on `main` if it exists (start-up, the reveal and the re-clamps).
void clamp_main_window(const framework::App& app);

}  // namespace yeru::shell
