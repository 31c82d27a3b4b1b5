/*
 * Watches for a main page that has gone silent. A repeating timer calls tick, which compares the
 * time of the last heartbeat with now. Silence after the window was shown again leads to a reload,
 * while silence in a window in active use is logged as a freeze with its start and end. The mutex
 * guards what is remembered between ticks and is released before tick writes a log entry or
 * reloads.
 */
#include "shell/diagnostics/ui_freeze_watchdog.hpp"

#include "core/text_format.hpp"
#include "core/utf8.hpp"
#include "framework/webview.hpp"
#include "framework/window.hpp"
#include "shell/diagnostics/crash_log.hpp"
#include "shell/diagnostics/diagnostics_log.hpp"

#include <algorithm>

namespace yeru::shell {

namespace {

std::int64_t at_least_zero(std::int64_t value) { return std::max<std::int64_t>(0, value); }

// Each run arms the next only after its tick is done, so ticks set off by this chain do not
// overlap. The weak pointers keep neither app nor clock alive, and the chain ends when either is
// gone.
void schedule_tick(const framework::App& app, const std::shared_ptr<ShellClock>& clock) {
  clock->after(watchdog_period_ms, [weak_app = app.weak(), weak_clock = std::weak_ptr<ShellClock>(clock)] {
    const auto live = weak_app.lock();
    const auto clock_now = weak_clock.lock();
    if (!live || !clock_now) return;
    if (auto diagnostics = live->states().find<Diagnostics>()) diagnostics->tick(*live);
    schedule_tick(*live, clock_now);
  });
}

}  // namespace

// m_heartbeat_at reads the clock through m_clock, so m_clock must stay declared before it in the
// class. Counting starts at construction, as if a heartbeat had just come.
Diagnostics::Diagnostics(std::shared_ptr<ShellClock> clock, std::optional<std::filesystem::path> folder)
    : m_clock(std::move(clock)), m_folder(std::move(folder)), m_heartbeat_at(m_clock->steady_ms()) {}

void Diagnostics::set_enabled(bool enabled) {
  m_enabled.store(enabled);
  set_crash_log_enabled(enabled);
  if (enabled) return;
  std::lock_guard lock(m_mutex);
  // Forgets an open freeze, so that no end is logged for it after diagnostics come back on.
  m_freeze_started_at.reset();
  m_heartbeat_at.store(m_clock->steady_ms());
}

void Diagnostics::heartbeat(std::optional<std::string> context) {
  // A heartbeat without a context leaves the last one in place for the next freeze entry.
  if (context) {
    std::lock_guard lock(m_mutex);
    m_context = first_characters(*context, heartbeat_context_chars);
  }
  m_heartbeat_at.store(m_clock->steady_ms());
}

void Diagnostics::append_perf(const std::string& text) const {
  if (m_folder) append_log_entry(*m_folder / perf_log_name, m_clock->unix_ms(), text);
}

void Diagnostics::tick(const framework::App& app) {
  const auto window = app.window("main");
  if (!window) return;
  const std::int64_t now = m_clock->steady_ms();
  // A failed visibility query counts as hidden.
  const auto visible_answer = window->is_visible();
  const bool visible = visible_answer && *visible_answer;
  std::unique_lock lock(m_mutex);
  const bool was_visible = std::exchange(m_main_was_visible, visible);
  if (visible && !was_visible) {
    // The first show (the reveal after start-up) arms nothing; later ones do.
    if (std::exchange(m_main_seen_visible, true)) {
      m_shown_at = now;
      m_reloaded_since_show = false;
    }
  }
  if (!visible) m_shown_at.reset();
  const std::int64_t silent = at_least_zero(now - m_heartbeat_at.load());

  // The exchange stands last, so the flag is set only when all other conditions hold, which limits
  // this to one reload per show. The block comes before the enabled() test and therefore also
  // works while diagnostics are off.
  if (visible && m_shown_at && silent > silence_limit_ms && at_least_zero(now - *m_shown_at) >= reshow_settle_ms &&
      !std::exchange(m_reloaded_since_show, true)) {
    if (!m_folder) return;
    // Restarts the silence count, giving the reloaded page the full limit before it can be taken
    // for frozen.
    m_heartbeat_at.store(now);
    m_freeze_started_at.reset();
    m_shown_at.reset();
    lock.unlock();
    append_perf(format_text("[ui-freeze] reload after show silent_ms={}", silent));
    const auto webview = window->webview();
    const Status reloaded = webview ? webview->reload() : Status(Error{framework::window_destroyed_text});
    if (!reloaded) append_perf(format_text("[ui-freeze] reload failed: {}", reloaded.error()));
    return;
  }
  if (!enabled()) return;

  bool active = false;
  if (visible) {
    const auto focused = window->is_focused();
    if (focused && *focused) {
      // A failed minimized query counts as not minimized.
      const auto minimized = window->is_minimized();
      active = !minimized.ok() || !*minimized;
    }
  }
  if (!m_folder) return;
  if (active && silent > silence_limit_ms) {
    // An open freeze is logged once; later ticks leave here until it ends.
    if (m_freeze_started_at) return;
    m_freeze_started_at = now;
    std::string context = m_context;
    lock.unlock();
    // Line breaks become spaces, so the context stays on the entry's single line.
    std::replace_if(context.begin(), context.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    append_perf(context.empty() ? format_text("[ui-freeze] detected silent_ms={}", silent)
                                : format_text("[ui-freeze] detected silent_ms={} context={}", silent, context));
  } else if (m_freeze_started_at) {
    // A freeze also ends when the window is hidden, minimized or loses focus, not only when
    // heartbeats return. The division drops the rest: 4999 ms is logged as 4.
    const std::int64_t duration = at_least_zero(now - *m_freeze_started_at) / 1000;
    m_freeze_started_at.reset();
    lock.unlock();
    append_perf(format_text("[ui-freeze] ended duration_s={}", duration));
  }
}

Status start_ui_freeze_watchdog(const framework::App& app, std::shared_ptr<ShellClock> clock) {
  std::optional<std::filesystem::path> folder;
  // Without a folder the watchdog still starts, but tick then neither logs nor reloads.
  if (auto resolved = app.paths().app_data_dir()) folder = *resolved;
  TRY(app.manage(std::make_shared<Diagnostics>(clock, folder)));
  schedule_tick(app, clock);
  return ok_status();
}

framework::CommandResult heartbeat_command(framework::CommandCall& call) {
  auto context = TRY(call.optional<std::string>("context"));
  call.state<Diagnostics>().heartbeat(std::move(context));
  return Json(nullptr);
}

}  // namespace yeru::shell
