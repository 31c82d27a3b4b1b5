#pragma once
// Global shortcuts as X11 key grabs on the root window, through keybinder. The grab is made
// for the key and modifiers as given (not "cooked" through the keyboard layout), together
// with the lock modifiers, so Caps Lock or Num Lock do not hide a press. Only presses are
// reported. Wayland lets no program grab keys: there every registration fails with a reason
// that says so.

#include "framework/global_shortcut.hpp"

#include <map>
#include <memory>
#include <string>

namespace yeru::framework {

class KeybinderShortcuts final : public GlobalShortcuts {
 public:
  // Nothing touches the display before the first registration. Any thread.
  static std::shared_ptr<KeybinderShortcuts> create(ShortcutHandler handler);
  ~KeybinderShortcuts() override;

  Status register_shortcut(const GlobalShortcut& shortcut) override;
  Status unregister_all() override;

 private:
  explicit KeybinderShortcuts(ShortcutHandler handler) : m_handler(std::move(handler)) {}
  static void on_key(const char* keystring, void* data);

  ShortcutHandler m_handler;
  // Main thread only: the grabbed key strings and the shortcuts they stand for.
  std::map<std::string, GlobalShortcut> m_bound;
  bool m_initialised = false;
};

// The key string keybinder reads for a shortcut, such as "<Shift><Control>k".
std::string keybinder_key_string(const GlobalShortcut& shortcut);

}  // namespace yeru::framework
