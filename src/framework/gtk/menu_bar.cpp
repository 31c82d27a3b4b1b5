/*
 * Builds the widgets by walking the menu's items recursively: a bar or menu appends what
 * build_item returns, and build_item builds a whole menu again for a submenu. An item that can be
 * chosen gets an "activate" handler with its own heap-allocated record. A click and the item's
 * accelerator emit the same signal, so both reach on_activate, which calls one of the two
 * callbacks in MenuBarActions. The key and label translations at the end touch no widget and hold
 * no state.
 */
#include "framework/gtk/menu_bar.hpp"

#include <cstdio>
#include <exception>

namespace yeru::framework {

namespace {

// The library's own shortcuts of its predefined editing items.
std::optional<Accelerator> predefined_accelerator(PredefinedAction action) {
  switch (action) {
    case PredefinedAction::cut:
      return Accelerator{.control = true, .key = "X"};
    case PredefinedAction::copy:
      return Accelerator{.control = true, .key = "C"};
    case PredefinedAction::paste:
      return Accelerator{.control = true, .key = "V"};
    case PredefinedAction::quit:
      return std::nullopt;
  }
  return std::nullopt;
}

// What on_activate needs, copied out of the MenuItem so that the Menu need not outlive its bar.
// The shared pointer keeps the callbacks alive while an item can still fire.
struct Activation {
  std::shared_ptr<MenuBarActions> actions;
  MenuItem::Kind kind;
  std::string id;
  PredefinedAction action;
};

void on_activate(GtkMenuItem*, gpointer data) {
  const auto* activation = static_cast<const Activation*>(data);
  // No exception may cross back into GTK.
  try {
    // Predefined items are told apart by action and the others by id. A callback left empty makes
    // the choice do nothing.
    if (activation->kind == MenuItem::Kind::predefined) {
      if (activation->actions->on_action) activation->actions->on_action(activation->action);
    } else if (activation->actions->on_item) {
      activation->actions->on_item(activation->id);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[yeru] menu item failed: %s\n", e.what());
  }
}

void add_accelerator(GtkWidget* widget, GtkAccelGroup* group, const std::optional<Accelerator>& accelerator) {
  if (!accelerator) return;
  // A key without a GTK symbol leaves the item without a shortcut; it can still be chosen from the
  // menu.
  if (const auto key = gtk_key_of(*accelerator)) {
    gtk_widget_add_accelerator(widget, "activate", group, key->first, key->second, GTK_ACCEL_VISIBLE);
  }
}

// Declared ahead because build_menu and build_item call each other.
GtkWidget* build_item(const MenuItem& item, GtkAccelGroup* group, const std::shared_ptr<MenuBarActions>& actions);

GtkWidget* build_menu(const std::vector<MenuItem>& items, GtkAccelGroup* group,
                      const std::shared_ptr<MenuBarActions>& actions) {
  GtkWidget* menu = gtk_menu_new();
  gtk_menu_set_accel_group(GTK_MENU(menu), group);
  for (const auto& item : items) gtk_menu_shell_append(GTK_MENU_SHELL(menu), build_item(item, group, actions));
  return menu;
}

GtkWidget* build_item(const MenuItem& item, GtkAccelGroup* group, const std::shared_ptr<MenuBarActions>& actions) {
  if (item.kind == MenuItem::Kind::separator) return gtk_separator_menu_item_new();
  GtkWidget* widget = gtk_menu_item_new_with_mnemonic(gtk_mnemonic_label(item.text).c_str());
  if (item.kind == MenuItem::Kind::submenu) {
    // The item that opens a submenu returns here, so it gets no accelerator and no handler of its
    // own.
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), build_menu(item.children, group, actions));
    return widget;
  }
  gtk_widget_set_sensitive(widget, item.enabled);
  if (item.kind == MenuItem::Kind::predefined) {
    add_accelerator(widget, group, predefined_accelerator(item.action));
  } else if (item.accelerator) {
    add_accelerator(widget, group, parse_accelerator(*item.accelerator));
  }
  // GLib owns the Activation from here: the closure's notify deletes it when the handler goes, at
  // the latest with the widget, and that drops its reference to the actions.
  g_signal_connect_data(widget, "activate", G_CALLBACK(&on_activate),
                        new Activation{actions, item.kind, item.id, item.action},
                        [](gpointer data, GClosure*) { delete static_cast<Activation*>(data); },
                        static_cast<GConnectFlags>(0));
  return widget;
}

}  // namespace

GtkWidget* build_menu_bar(const Menu& menu, GtkAccelGroup* accel_group, const std::shared_ptr<MenuBarActions>& actions) {
  GtkWidget* bar = gtk_menu_bar_new();
  for (const auto& item : menu.items) gtk_menu_shell_append(GTK_MENU_SHELL(bar), build_item(item, accel_group, actions));
  return bar;
}

std::optional<std::pair<guint, GdkModifierType>> gtk_key_of(const Accelerator& accelerator) {
  int modifiers = 0;
  if (accelerator.control) modifiers |= GDK_CONTROL_MASK;
  if (accelerator.alt) modifiers |= GDK_MOD1_MASK;
  if (accelerator.shift) modifiers |= GDK_SHIFT_MASK;
  if (accelerator.super) modifiers |= GDK_SUPER_MASK;
  const std::string& key = accelerator.key;
  guint keyval = 0;
  if (key.size() == 1) {
    // Letters bind by their lower-case symbol; GTK matches Shift+letter through the modifier.
    keyval = gdk_unicode_to_keyval(static_cast<guint32>(g_ascii_tolower(key[0])));
  } else if (key == "Plus") {
    keyval = GDK_KEY_plus;
  } else if (key == "Enter") {
    keyval = GDK_KEY_Return;
  } else if (key == "Space") {
    keyval = GDK_KEY_space;
  } else if (key == "Backspace") {
    keyval = GDK_KEY_BackSpace;
  } else if (key == "PageUp") {
    keyval = GDK_KEY_Page_Up;
  } else if (key == "PageDown") {
    keyval = GDK_KEY_Page_Down;
  } else {
    // Tab, Escape, Delete, Insert, Home, End, Up, Down, Left, Right, F1 to F24 share GDK's names.
    keyval = gdk_keyval_from_name(key.c_str());
  }
  // gdk_keyval_from_name answers an unknown name with GDK_KEY_VoidSymbol. A known one passes:
  // control with "X" gives the keyval of lower-case x and GDK_CONTROL_MASK.
  if (keyval == 0 || keyval == GDK_KEY_VoidSymbol) return std::nullopt;
  return std::make_pair(keyval, static_cast<GdkModifierType>(modifiers));
}

std::string gtk_mnemonic_label(std::string_view text) {
  std::string label;
  label.reserve(text.size() + 2);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Each input character is judged once, from left to right: "A_&&&B" gives "A__&_B", as the
    // underscore doubles, the first two ampersands become one literal and the third marks B.
    if (c == '_') {
      label += "__";
    } else if (c == '&' && i + 1 < text.size() && text[i + 1] == '&') {
      label += '&';
      ++i;
    } else if (c == '&') {
      label += '_';
    } else {
      label += c;
    }
  }
  return label;
}

}  // namespace yeru::framework
