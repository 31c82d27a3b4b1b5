/*
 * Builds the application menu from a fixed set of items and a map of accelerator overrides keyed
 * by item id. An item with a default accelerator looks up its id in the map; a binding found there
 * loses its modifier prefixes one by one, the remaining key is translated, and the parts are
 * joined with plus signs. The command rebuilds the whole menu from the map it receives, so
 * overrides of an earlier call do not carry over. Activations take a separate path, through the
 * handler that emits their ids.
 */
#include "shell/tray_and_menu/app_menu.hpp"

#include "core/ascii.hpp"
#include "core/utf8.hpp"

#include <array>
#include <charconv>
#include <utility>
#include <vector>

namespace yeru::shell {

using framework::CommandCall;
using framework::CommandResult;
using framework::Menu;
using framework::MenuItem;
using framework::PredefinedAction;

namespace {

constexpr std::string_view punctuation_keys = "',-./;=[]`";

constexpr std::array<std::pair<std::string_view, std::string_view>, 10> named_keys = {{
    {"Tab", "Tab"},
    {"Enter", "Enter"},
    {"Space", "Space"},
    {"Escape", "Escape"},
    {"Delete", "Delete"},
    {"Backspace", "Backspace"},
    {"ArrowUp", "Up"},
    {"ArrowDown", "Down"},
    {"ArrowLeft", "Left"},
    {"ArrowRight", "Right"},
}};

// Matched with exact case and with the hyphen included. No prefix is the start of another, so the
// order of this table does not affect the result.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> modifier_prefixes = {{
    {"Mod-", "CmdOrCtrl"},
    {"Ctrl-", "Ctrl"},
    {"Alt-", "Alt"},
    {"Shift-", "Shift"},
}};

// "F" and a number from 1 to 12, leading zeros allowed, kept as written.
bool is_function_key(std::string_view key) {
  if (key.size() < 2 || key[0] != 'F') return false;
  const std::string_view digits = key.substr(1);
  for (const char c : digits) {
    if (!is_ascii_digit(c)) return false;
  }
  const auto first = digits.find_first_not_of('0');
  // Leading zeros are skipped and at most two digits remain, so the conversion below cannot
  // overflow. "F007" leaves "7" and passes, "F00" has no digit left, "F123" has too many, and
  // "F13" fails the range test.
  if (first == std::string_view::npos || digits.size() - first > 2) return false;
  unsigned value = 0;
  std::from_chars(digits.data() + first, digits.data() + digits.size(), value);
  return value >= 1 && value <= 12;
}

// The length decides first: a lone "F" is a letter key, while "F5" reaches the function key test.
// Letters come back in upper case, "p" as "P", but longer names must match exactly, so "enter"
// gives none.
std::optional<std::string> menu_key_name(std::string_view key) {
  if (key.size() == 1) {
    const char c = key[0];
    if (is_ascii_alnum(c)) return std::string(1, ascii_upper(c));
    if (punctuation_keys.find(c) != std::string_view::npos) return std::string(1, c);
    return std::nullopt;
  }
  for (const auto& [name, menu_name] : named_keys) {
    if (key == name) return std::string(menu_name);
  }
  if (is_function_key(key)) return std::string(key);
  return std::nullopt;
}

std::optional<std::string> item_accelerator(const StringMap& overrides, std::string_view id,
                                           std::optional<std::string_view> default_accelerator) {
  if (!default_accelerator) return std::nullopt;
  return resolve_menu_accelerator(overrides, id, *default_accelerator);
}

MenuItem item(const StringMap& overrides, std::string_view id, std::string_view text,
              std::optional<std::string_view> default_accelerator = std::nullopt) {
  return MenuItem::custom(std::string(id), std::string(text), item_accelerator(overrides, id, default_accelerator));
}

}  // namespace

std::optional<std::string> resolve_menu_accelerator(const StringMap& overrides, std::string_view id,
                                                    std::string_view default_accelerator) {
  const auto entry = overrides.find(std::string(id));
  if (entry == overrides.end()) return std::string(default_accelerator);
  std::string_view rest = trim_whitespace(entry->second);
  if (rest.empty()) return std::nullopt;
  std::vector<std::string_view> modifiers;
  // Each pass strips one prefix and then starts again at the top of the table, so modifiers may
  // come in any order and keep the order written: "Shift-Mod-p" becomes "Shift+CmdOrCtrl+P". The
  // loop ends on the first pass that strips nothing.
  for (bool stripped = true; stripped;) {
    stripped = false;
    for (const auto& [prefix, name] : modifier_prefixes) {
      if (rest.starts_with(prefix)) {
        modifiers.push_back(name);
        rest.remove_prefix(prefix.size());
        stripped = true;
        break;
      }
    }
  }
  // What is left must be exactly one key. "Mod--" leaves "-" and gives "CmdOrCtrl+-"; "Mod-"
  // leaves nothing, and a sequence such as "Ctrl-k Ctrl-c" leaves "k Ctrl-c", so both give no
  // accelerator.
  const auto key = menu_key_name(rest);
  if (!key) return std::nullopt;
  std::string accelerator;
  for (const auto modifier : modifiers) {
    accelerator.append(modifier);
    accelerator.push_back('+');
  }
  return accelerator + *key;
}

// The custom ids serve twice, as keys into the overrides and as what the front end receives on
// activation, so renaming one here breaks both uses unless the front end changes too. The
// predefined items take nothing from the overrides.
Menu build_app_menu(const StringMap& overrides) {
  const auto separator = MenuItem::separator();
  Menu menu;
  menu.items.push_back(MenuItem::submenu(
      "File", {item(overrides, "file.new", "New", "CmdOrCtrl+N"),
               item(overrides, "file.open", "Open\u2026", "CmdOrCtrl+Shift+O"),
               item(overrides, "file.openFolder", "Open Folder\u2026"), separator,
               item(overrides, "file.saveAs", "Save As\u2026"), separator,
               item(overrides, "export.image", "Image (PNG)\u2026"), item(overrides, "export.html", "HTML\u2026"),
               item(overrides, "export.docx", "Word (.docx)\u2026"),
               item(overrides, "export.pdf", "PDF (via Print)\u2026"),
               item(overrides, "export.markdown", "Markdown\u2026"), separator,
               item(overrides, "file.close", "Close Tab", "CmdOrCtrl+W"), separator,
               MenuItem::predefined(PredefinedAction::quit, "&Exit")}));
  menu.items.push_back(MenuItem::submenu(
      "Edit", {item(overrides, "edit.undo", "Undo", "CmdOrCtrl+Z"),
               item(overrides, "edit.redo", "Redo", "CmdOrCtrl+Shift+Z"), separator,
               MenuItem::predefined(PredefinedAction::cut, "Cu&t"),
               MenuItem::predefined(PredefinedAction::copy, "&Copy"),
               MenuItem::predefined(PredefinedAction::paste, "&Paste"), separator,
               item(overrides, "edit.selectAll", "Select All", "CmdOrCtrl+A")}));
  menu.items.push_back(MenuItem::submenu(
      "View", {item(overrides, "view.commandPalette", "Command Palette\u2026", "CmdOrCtrl+P"), separator,
               item(overrides, "app.preferences", "Settings\u2026", "CmdOrCtrl+,")}));
  menu.items.push_back(MenuItem::submenu(
      "Help", {item(overrides, "help.about", "About Yeru"), item(overrides, "help.shortcuts", "Keyboard Shortcuts")}));
  return menu;
}

void install_app_menu_handler(const framework::App& app) {
  // The handler is registered on the application itself, so it captures a weak handle; a strong
  // one could keep the application alive through its own handler.
  app.on_menu_event([weak = app.weak()](const std::string& id) {
    // Every id goes to the front end unchanged; a page that cannot hear it is no failure.
    if (const auto live = weak.lock()) (void)live->emit(menu_event, Json(id));
  });
}

// A bad argument returns before the menu is touched. A binding that cannot be translated is no
// failure: its item just appears without an accelerator.
CommandResult set_menu_shortcuts_command(CommandCall& call) {
  const auto shortcuts = TRY(call.require<StringMap>("shortcuts"));
  TRY(call.app.set_menu(build_app_menu(shortcuts)));
  return nullptr;
}

}  // namespace yeru::shell
