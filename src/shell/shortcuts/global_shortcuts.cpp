/*
 * Turns shortcut texts into system-wide grabs and matches presses back to actions. A change holds
 * update_lock throughout: it copies both stored bindings, parses the new text, registers the
 * resulting pair, and writes the bindings only once registration has succeeded. A press is
 * compared with the stored bindings, summon first, to find the action it stands for. The functions
 * look up the plugin and the bindings as managed states, so manage_global_shortcuts has to succeed
 * before the others are used.
 */
#include "shell/shortcuts/global_shortcuts.hpp"

#include "core/text_format.hpp"
#include "core/utf8.hpp"
#include "shell/capture/capture_source.hpp"
#include "shell/capture/capture_window.hpp"
#include "shell/main_window/main_window.hpp"

namespace yeru::shell {

using framework::GlobalShortcut;
using framework::GlobalShortcuts;
using OptionalShortcut = std::optional<GlobalShortcut>;

namespace {

Result<OptionalShortcut> parse_slot_text(const std::optional<std::string>& text) {
  if (!text) return OptionalShortcut{};
  const auto trimmed = trim_whitespace(*text);
  if (trimmed.empty()) return OptionalShortcut{};
  auto shortcut = framework::parse_global_shortcut(trimmed);
  if (!shortcut) return Error{format_text("无法识别的快捷键：{}", shortcut.error())};
  return OptionalShortcut{std::move(*shortcut)};
}

Status register_one(GlobalShortcuts& plugin, const GlobalShortcut& shortcut) {
  if (auto registered = plugin.register_shortcut(shortcut); !registered) {
    return Error{format_text("注册失败（可能已被其他应用占用）：{}", registered.error())};
  }
  return {};
}

}  // namespace

Status register_app_shortcut(const framework::App& app, const OptionalShortcut& capture, const OptionalShortcut& summon) {
  auto& plugin = app.state<GlobalShortcuts>();
  (void)plugin.unregister_all();
  if (capture) TRY(register_one(plugin, *capture));
  // A failure returns at once, so a refused summon leaves capture registered until the caller
  // registers another pair. With no capture set, a summon that is set counts as different and is
  // registered.
  if (summon && summon != capture) TRY(register_one(plugin, *summon));
  return {};
}

Status set_app_shortcut(const framework::App& app, ShortcutSlot slot, const std::optional<std::string>& text) {
  auto& bindings = app.state<ShortcutBindings>();
  const std::lock_guard update(bindings.update_lock);
  OptionalShortcut old_capture;
  OptionalShortcut old_summon;
  {
    // summon_lock is taken while capture_lock is still held, which makes the two values one
    // snapshot. Elsewhere here only one of these two locks is held at a time, so no reverse order
    // can deadlock.
    const std::lock_guard capture_lock(bindings.capture_lock);
    old_capture = bindings.capture_shortcut;
    const std::lock_guard summon_lock(bindings.summon_lock);
    old_summon = bindings.summon_shortcut;
  }
  // Parsed before anything is unregistered: an unreadable text returns here with the current grabs
  // untouched.
  auto value = TRY(parse_slot_text(text));
  const OptionalShortcut capture = slot == ShortcutSlot::capture ? value : old_capture;
  const OptionalShortcut summon = slot == ShortcutSlot::summon ? std::move(value) : old_summon;
  // Two empty slots are allowed. With capture A and summon B, setting capture to B stops here,
  // since a press of B could mean only one action.
  if (capture && summon && *capture == *summon) return Error{"捕获快捷键和唤起快捷键不能相同"};
  if (auto registered = register_app_shortcut(app, capture, summon); !registered) {
    // Best effort: the old pair was registered a moment ago, but the system may refuse it now.
    (void)register_app_shortcut(app, old_capture, old_summon);
    return registered;
  }
  {
    const std::lock_guard capture_lock(bindings.capture_lock);
    bindings.capture_shortcut = capture;
  }
  {
    const std::lock_guard summon_lock(bindings.summon_lock);
    bindings.summon_shortcut = summon;
  }
  return {};
}

void on_global_shortcut(const framework::App& app, const framework::ShortcutEvent& event) {
  if (event.state != framework::ShortcutState::pressed) return;
  auto& bindings = app.state<ShortcutBindings>();
  bool summon = false;
  {
    const std::lock_guard summon_lock(bindings.summon_lock);
    // An empty slot never equals a shortcut, so a cleared summon falls through to the capture
    // test.
    summon = bindings.summon_shortcut == event.shortcut;
  }
  if (summon) {
    focus_main_window(app);
    return;
  }
  {
    const std::lock_guard capture_lock(bindings.capture_lock);
    if (bindings.capture_shortcut != event.shortcut) return;
  }
  // The title is taken before the capture window comes up and becomes the window in front.
  store_capture_source(app, foreground_window_title(app));
  spawn_capture_window_thread(app);
}

Status manage_global_shortcuts(const framework::App& app, std::shared_ptr<GlobalShortcuts> plugin) {
  TRY(app.manage<GlobalShortcuts>(std::move(plugin)));
  return app.manage(std::make_shared<ShortcutBindings>());
}

framework::ShortcutHandler global_shortcut_handler(const framework::App& app) {
  return [weak = app.weak()](const framework::ShortcutEvent& event) {
    if (auto alive = weak.lock()) on_global_shortcut(*alive, event);
  };
}

}  // namespace yeru::shell
