#pragma once
// The two system-wide shortcuts the front end sets: summon brings the main window forward,
// capture notes the title of the window in front and opens quick capture. The plugin
// (framework::GlobalShortcuts, a managed state) grabs them; ShortcutBindings remembers which
// is which. Kept in memory only.

#include "framework/app.hpp"
#include "framework/global_shortcut.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace yeru::shell {

struct ShortcutBindings {
  std::mutex capture_lock;
  std::optional<framework::GlobalShortcut> capture_shortcut;
  std::mutex summon_lock;
  std::optional<framework::GlobalShortcut> summon_shortcut;
  // Held for the whole of one change, so that two changes never interleave.
  std::mutex update_lock;
};

enum class ShortcutSlot { capture, summon };

// Replaces one slot's shortcut (none, or a text that is empty after trimming, clears it) and
// registers the resulting pair as a whole. On failure the previous pair is registered again
// and the bindings stay as they were. Main thread.
Status set_app_shortcut(const framework::App& app, ShortcutSlot slot, const std::optional<std::string>& text);

// Unregisters everything, then registers capture, then summon (when set and different).
// Main thread.
Status register_app_shortcut(const framework::App& app, const std::optional<framework::GlobalShortcut>& capture,
                             const std::optional<framework::GlobalShortcut>& summon);

// The plugin's handler: a press of summon focuses the main window, a press of capture opens
// quick capture with the title of the window in front. Main thread.
void on_global_shortcut(const framework::App& app, const framework::ShortcutEvent& event);

// Manages the plugin and right after it an empty ShortcutBindings, as start-up registers them.
Status manage_global_shortcuts(const framework::App& app, std::shared_ptr<framework::GlobalShortcuts> plugin);

// on_global_shortcut for this application, as the plugin is created with it (the plugin is
// one of the application's states, so the handler must not keep the application alive).
framework::ShortcutHandler global_shortcut_handler(const framework::App& app);

}  // namespace yeru::shell
