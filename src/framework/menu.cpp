/*
 * Builds menu items, checks a whole menu tree and finds custom items in it by id. prepare_menu
 * takes its own Menu, corrects it in place and hands it out as shared and const, so the ids it
 * found unique stay so for later lookups.
 */
#include "framework/menu.hpp"

#include "core/text_format.hpp"
#include "framework/accelerator.hpp"

#include <set>

namespace yeru::framework {

MenuItem MenuItem::custom(std::string id, std::string text, std::optional<std::string> accelerator) {
  MenuItem item;
  item.kind = Kind::item;
  item.id = std::move(id);
  item.text = std::move(text);
  item.accelerator = std::move(accelerator);
  return item;
}

MenuItem MenuItem::separator() {
  MenuItem item;
  item.kind = Kind::separator;
  return item;
}

MenuItem MenuItem::predefined(PredefinedAction action, std::string text) {
  MenuItem item;
  item.kind = Kind::predefined;
  item.action = action;
  item.text = std::move(text);
  return item;
}

MenuItem MenuItem::submenu(std::string text, std::vector<MenuItem> children) {
  MenuItem item;
  item.kind = Kind::submenu;
  item.text = std::move(text);
  item.children = std::move(children);
  return item;
}

namespace {

// The same id set goes through all levels, so an id repeated in another submenu is caught as well.
// The first error ends the walk.
Status prepare_items(std::vector<MenuItem>& items, std::set<std::string>& ids) {
  for (auto& item : items) {
    if (item.kind == MenuItem::Kind::submenu) {
      TRY(prepare_items(item.children, ids));
      continue;
    }
    // Separators and predefined items need no id and are not entered in the set.
    if (item.kind != MenuItem::Kind::item) continue;
    if (item.id.empty()) return Error{format_text("the menu item \"{}\" has no id", item.text)};
    if (!ids.insert(item.id).second) return Error{format_text("the menu item id {} is used twice", item.id)};
    // An accelerator that cannot be parsed is dropped without an error; the item stays in the
    // menu.
    if (item.accelerator && !parse_accelerator(*item.accelerator)) item.accelerator.reset();
  }
  return ok_status();
}

// Searches depth first in menu order and answers null when no custom item has the id. The pointer
// leads into the menu itself, so it must not outlive it.
const MenuItem* find_in(const std::vector<MenuItem>& items, std::string_view id) {
  for (const auto& item : items) {
    if (item.kind == MenuItem::Kind::item && item.id == id) return &item;
    if (item.kind == MenuItem::Kind::submenu) {
      if (const auto* found = find_in(item.children, id)) return found;
    }
  }
  return nullptr;
}

}  // namespace

Result<std::shared_ptr<const Menu>> prepare_menu(Menu menu) {
  std::set<std::string> ids;
  TRY(prepare_items(menu.items, ids));
  return std::shared_ptr<const Menu>(std::make_shared<Menu>(std::move(menu)));
}

const MenuItem* find_menu_item(const Menu& menu, std::string_view id) { return find_in(menu.items, id); }

}  // namespace yeru::framework
