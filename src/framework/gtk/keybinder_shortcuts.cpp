#include "framework/gtk/keybinder_shortcuts.hpp"

#include "core/text_format.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <keybinder.h>

// Xlib names its own result type with a macro that would replace ours.
#undef Status

namespace yeru::framework {

namespace {

bool x11_display() {
  GdkDisplay* display = gdk_display_get_default();
  return display != nullptr && GDK_IS_X11_DISPLAY(display);
}

// The key event's time becomes the program's last user interaction, so a window the handler
// presents is presented with it: without it the request carries no time, and a window manager
// that prevents focus stealing may only mark the window as wanting attention.
void note_user_time(std::uint32_t time) {
  if (time == GDK_CURRENT_TIME) return;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(item->data));
    if (window != nullptr && GDK_IS_X11_WINDOW(window)) gdk_x11_window_set_user_time(window, time);
  }
  g_list_free(toplevels);
}

}  // namespace

std::string keybinder_key_string(const GlobalShortcut& shortcut) {
  std::string text;
  if (shortcut.modifiers.shift) text += "<Shift>";
  if (shortcut.modifiers.control) text += "<Control>";
  if (shortcut.modifiers.alt) text += "<Alt>";
  if (shortcut.modifiers.super) text += "<Super>";
  return text + std::string(key_symbol_name(shortcut.key));
}

std::shared_ptr<KeybinderShortcuts> KeybinderShortcuts::create(ShortcutHandler handler) {
  return std::shared_ptr<KeybinderShortcuts>(new KeybinderShortcuts(std::move(handler)));
}

KeybinderShortcuts::~KeybinderShortcuts() {
  // The bindings hold this object as their data: they go with it, or a later press would reach
  // freed memory. Once the display is closed there is no press to fear (and nothing to unbind).
  if (!m_initialised || gdk_display_get_default() == nullptr) return;
  for (const auto& [keystring, shortcut] : m_bound) keybinder_unbind(keystring.c_str(), &KeybinderShortcuts::on_key);
}

Status KeybinderShortcuts::register_shortcut(const GlobalShortcut& shortcut) {
  if (!x11_display() || !keybinder_supported()) {
    return Error{"global shortcuts need an X11 session; this display does not let programs grab keys (Wayland)"};
  }
  if (!m_initialised) {
    keybinder_init();
    keybinder_set_use_cooked_accelerators(FALSE);
    m_initialised = true;
  }
  const std::string keystring = keybinder_key_string(shortcut);
  if (m_bound.contains(keystring)) return {};
  if (!keybinder_bind(keystring.c_str(), &KeybinderShortcuts::on_key, this)) {
    return Error{format_text("the display refused to grab {} (another program holds it, or the keyboard has no such key)",
                             shortcut.id)};
  }
  m_bound.emplace(keystring, shortcut);
  return {};
}

Status KeybinderShortcuts::unregister_all() {
  for (const auto& [keystring, shortcut] : m_bound) keybinder_unbind(keystring.c_str(), &KeybinderShortcuts::on_key);
  m_bound.clear();
  return {};
}

void KeybinderShortcuts::on_key(const char* keystring, void* data) {
  auto* self = static_cast<KeybinderShortcuts*>(data);
  const auto found = self->m_bound.find(keystring);
  if (found == self->m_bound.end() || !self->m_handler) return;
  const std::uint32_t time = keybinder_get_current_event_time();
  note_user_time(time);
  // The handler is C++ called from a C callback: nothing may escape into GDK's event filter.
  try {
    self->m_handler(ShortcutEvent{found->second, ShortcutState::pressed, time});
  } catch (...) {
  }
}

}  // namespace yeru::framework
