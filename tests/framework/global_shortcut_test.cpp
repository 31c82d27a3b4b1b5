#include "framework/global_shortcut.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace yeru::framework {
namespace {

struct Spelling {
  std::string text;
  std::string id;  // the canonical id it must parse to
};

TEST(GlobalShortcutParser, EverySpellingOfOneShortcutIsTheSameValue) {
  const std::vector<Spelling> cases = {
      // modifier names and letter case do not matter; the order of modifiers neither
      {"Ctrl+Shift+K", "Shift+Control+KeyK"},
      {"shift+control+k", "Shift+Control+KeyK"},
      {"CommandOrControl+Shift+KeyK", "Shift+Control+KeyK"},
      {"CmdOrCtrl + SHIFT + k", "Shift+Control+KeyK"},
      // Alt and Option, the Super key's names
      {"Option+Space", "Alt+Space"},
      {"Alt+space", "Alt+Space"},
      {"Super+E", "Super+KeyE"},
      {"Meta+e", "Super+KeyE"},
      {"Cmd+KeyE", "Super+KeyE"},
      // digits, F keys, arrows, punctuation by character or by name
      {"Ctrl+Alt+1", "Control+Alt+Digit1"},
      {"Ctrl+Alt+Digit1", "Control+Alt+Digit1"},
      {"F12", "F12"},
      {"Shift+f1", "Shift+F1"},
      {"Alt+Up", "Alt+ArrowUp"},
      {"Alt+ArrowUp", "Alt+ArrowUp"},
      {"Ctrl+,", "Control+Comma"},
      {"Ctrl+comma", "Control+Comma"},
      {"Ctrl+Esc", "Control+Escape"},
      {"Ctrl+Return", "Control+Enter"},
      {"Ctrl+Numpad5", "Control+Numpad5"},
      // a modifier given twice is still one modifier
      {"Ctrl+Control+J", "Control+KeyJ"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_global_shortcut(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error();
    EXPECT_EQ(parsed->id, c.id) << c.text;
  }
  EXPECT_EQ(parse_global_shortcut("Ctrl+Shift+K").value(), parse_global_shortcut("shift + CmdOrCtrl + KeyK").value());
  EXPECT_NE(parse_global_shortcut("Ctrl+K").value(), parse_global_shortcut("Ctrl+Shift+K").value());
}

struct Refusal {
  std::string text;
  std::string error;
};

TEST(GlobalShortcutParser, RefusesWhatNamesNoShortcutWithAReason) {
  const std::vector<Refusal> cases = {
      // nothing, or a part left empty
      {"", "\"\" has an empty part"},
      {"Ctrl++", "\"Ctrl++\" has an empty part"},
      {"+K", "\"+K\" has an empty part"},
      // modifiers only
      {"Ctrl+Shift", "\"Ctrl+Shift\" has no key after its modifiers"},
      // a name that is neither
      {"Ctrl+Hyper+K", "\"Hyper\" is neither a key nor a modifier"},
      {"Ctrl+F25", "\"F25\" is neither a key nor a modifier"},
      {"Ctrl+F0", "\"F0\" is neither a key nor a modifier"},
      {"Ctrl+Ж", "\"Ж\" is neither a key nor a modifier"},
      // two keys, or the key first
      {"K+Ctrl", "\"K+Ctrl\" has more than one key; the key comes last"},
      {"Ctrl+A+B", "\"Ctrl+A+B\" has more than one key; the key comes last"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_global_shortcut(c.text);
    ASSERT_FALSE(parsed.ok()) << c.text;
    EXPECT_EQ(parsed.error(), c.error) << c.text;
  }
}

TEST(GlobalShortcutParser, EveryKeyHasAnX11Symbol) {
  for (const std::string text : {"A", "Z", "0", "9", "F1", "F24", "Space", "Enter", "Tab", "Escape", "Backspace",
                                 "Delete", "Insert", "Home", "End", "PageUp", "PageDown", "Up", "Down", "Left",
                                 "Right", ",", ".", "/", ";", "'", "[", "]", "\\", "`", "-", "=", "Numpad0",
                                 "PrintScreen", "Pause"}) {
    const auto parsed = parse_global_shortcut(text);
    ASSERT_TRUE(parsed.ok()) << text;
    EXPECT_FALSE(key_symbol_name(parsed->key).empty()) << text;
  }
  EXPECT_EQ(key_symbol_name("KeyK"), "k");
  EXPECT_EQ(key_symbol_name("F11"), "F11");
  EXPECT_EQ(key_symbol_name("Backquote"), "grave");
}

}  // namespace
}  // namespace yeru::framework
