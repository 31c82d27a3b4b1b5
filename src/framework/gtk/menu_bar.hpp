#pragma once
// The GTK widgets of a window's menu: a menu bar whose items carry their accelerators in one
// accelerator group. Internal to gtk/; main thread.

#include "framework/accelerator.hpp"
#include "framework/menu.hpp"

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace yeru::framework {

struct MenuBarActions {
  std::function<void(const std::string& id)> on_item;
  std::function<void(PredefinedAction action)> on_action;
};

// A new menu bar (floating reference, for the caller's container) for `menu`; accelerators
// go into `accel_group`. Each item keeps a reference to `actions`.
GtkWidget* build_menu_bar(const Menu& menu, GtkAccelGroup* accel_group, const std::shared_ptr<MenuBarActions>& actions);

// The key and modifiers GTK binds for an accelerator; none for a key GTK has no symbol for.
std::optional<std::pair<guint, GdkModifierType>> gtk_key_of(const Accelerator& accelerator);

// "&" marks the mnemonic in our texts, "_" in GTK's: "Cu&t" becomes "Cu_t", "&&" a literal "&"
// and a literal "_" is doubled.
std::string gtk_mnemonic_label(std::string_view text);

}  // namespace yeru::framework
