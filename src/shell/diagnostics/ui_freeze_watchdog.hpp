#pragma once
// The UI-freeze watchdog: the page says it is alive with `heartbeat`; every 5 s the watchdog
// looks at the main window. A page that stays silent after the window was shown again is
// reloaded once; while diagnostics are on, freezes of the active window are logged to
// perf.log ("detected", then "ended"). Times are on the steady clock; stamps on the wall.

#include "framework/app.hpp"
#include "framework/command_call.hpp"
#include "shell/shell_clock.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace yeru::shell {

inline constexpr std::int64_t watchdog_period_ms = 5000;
inline constexpr std::int64_t silence_limit_ms = 8000;  // more than this is a freeze
inline constexpr std::int64_t reshow_settle_ms = 5000;
inline constexpr std::size_t heartbeat_context_chars = 1800;

// The managed state of the diagnostics; one per application.
class Diagnostics {
 public:
  // `folder` is the roaming application folder (none when it cannot be resolved).
  Diagnostics(std::shared_ptr<ShellClock> clock, std::optional<std::filesystem::path> folder);

  ShellClock& clock() const { return *m_clock; }
  const std::optional<std::filesystem::path>& folder() const { return m_folder; }

  bool enabled() const { return m_enabled.load(); }
  // Off also forgets a logged freeze (without an "ended" entry) and restarts the silence.
  void set_enabled(bool enabled);
  // A given context replaces the kept one with its first 1800 characters; none keeps it.
  void heartbeat(std::optional<std::string> context);

  // One look at the main window; the timer calls it every 5 s on the main thread.
  void tick(const framework::App& app);

 private:
  void append_perf(const std::string& text) const;

  const std::shared_ptr<ShellClock> m_clock;
  const std::optional<std::filesystem::path> m_folder;
  std::atomic<bool> m_enabled{true};
  std::atomic<std::int64_t> m_heartbeat_at;  // steady ms
  mutable std::mutex m_mutex;                // guards the members below
  std::string m_context;
  std::optional<std::int64_t> m_freeze_started_at;
  bool m_main_was_visible = false;
  bool m_main_seen_visible = false;
  std::optional<std::int64_t> m_shown_at;
  bool m_reloaded_since_show = false;
};

// Registers the state and starts the ticks. Start-up, once.
Status start_ui_freeze_watchdog(const framework::App& app, std::shared_ptr<ShellClock> clock);

framework::CommandResult heartbeat_command(framework::CommandCall& call);

}  // namespace yeru::shell
