#pragma once
// Native menus as plain data: the application-wide menu (submenus of items, separators and a
// few predefined items) and the tray's menu. Backends render them; tests read them back.

#include "core/result.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace yeru::framework {

// Items whose action is the framework's own: quit ends the event loop with exit code 0; cut,
// copy and paste go to the editing commands of the window's webview.
enum class PredefinedAction { quit, cut, copy, paste };

struct MenuItem {
  enum class Kind { item, separator, predefined, submenu };

  Kind kind = Kind::item;
  std::string id;    // item: what activation reports
  std::string text;  // item, predefined, submenu; "&" marks the mnemonic, "&&" is a literal "&"
  // item: in menu notation, such as "CmdOrCtrl+Shift+O" (see accelerator.hpp). A text that
  // does not parse leaves the item without one.
  std::optional<std::string> accelerator;
  bool enabled = true;
  PredefinedAction action = PredefinedAction::quit;  // predefined
  std::vector<MenuItem> children;                    // submenu

  static MenuItem custom(std::string id, std::string text, std::optional<std::string> accelerator = std::nullopt);
  static MenuItem separator();
  static MenuItem predefined(PredefinedAction action, std::string text);
  static MenuItem submenu(std::string text, std::vector<MenuItem> children);
};

struct Menu {
  std::vector<MenuItem> items;
};

// Receives the id of an activated item (never a predefined one). Main thread.
using MenuEventHandler = std::function<void(const std::string& item_id)>;

// Checks a menu and gives the form windows carry: every item has a non-empty id used once,
// and accelerators that do not parse are dropped.
Result<std::shared_ptr<const Menu>> prepare_menu(Menu menu);

// The item with this id anywhere in the menu, or null.
const MenuItem* find_menu_item(const Menu& menu, std::string_view id);

}  // namespace yeru::framework
