#include "framework/headless/headless_shortcuts.hpp"

#include <algorithm>

namespace yeru::framework {

Status HeadlessShortcuts::register_shortcut(const GlobalShortcut& shortcut) {
  std::lock_guard lock(m_mutex);
  // Registering a grabbed shortcut again succeeds and grabs nothing more, as on the desktop.
  if (std::find(m_grabbed.begin(), m_grabbed.end(), shortcut) == m_grabbed.end()) m_grabbed.push_back(shortcut);
  return ok_status();
}

Status HeadlessShortcuts::unregister_all() {
  std::lock_guard lock(m_mutex);
  m_grabbed.clear();
  return ok_status();
}

std::vector<GlobalShortcut> HeadlessShortcuts::grabbed() const {
  std::lock_guard lock(m_mutex);
  return m_grabbed;
}

}  // namespace yeru::framework
