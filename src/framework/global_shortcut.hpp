#pragma once
// The global-shortcut plugin: shortcuts that reach the program while any application has the
// focus. A shortcut is a set of modifiers and one key; its text is read by our own parser, so
// that every spelling of one shortcut gives the same value (and the same id).
//
// Grammar: parts joined by "+", white space around a part ignored, letter case ignored; every
// part but the last is a modifier, the last is the key.
//   modifiers: Shift; Control, Ctrl, CommandOrControl, CmdOrCtrl (Control on this platform);
//              Alt, Option; Super, Meta, Command, Cmd
//   keys:      A-Z or KeyA-KeyZ; 0-9 or Digit0-Digit9; F1-F24; Space; Enter/Return; Tab;
//              Escape/Esc; Backspace; Delete; Insert; Home; End; PageUp; PageDown;
//              Up/Down/Left/Right or ArrowUp...; the punctuation keys by their character or
//              code name (Comma, Period, Slash, Semicolon, Quote, BracketLeft, BracketRight,
//              Backslash, Backquote, Minus, Equal); Numpad0-Numpad9; PrintScreen; Pause

#include "core/result.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace yeru::framework {

struct ShortcutModifiers {
  bool shift = false;
  bool control = false;
  bool alt = false;
  bool super = false;
  friend bool operator==(const ShortcutModifiers&, const ShortcutModifiers&) = default;
};

struct GlobalShortcut {
  ShortcutModifiers modifiers;
  std::string key;  // the key's code name: "KeyK", "Digit1", "F5", "Space", "ArrowUp", "Comma"...
  std::string id;   // the canonical text, such as "Control+Shift+KeyK"
  friend bool operator==(const GlobalShortcut&, const GlobalShortcut&) = default;
};

// The shortcut a text names, or the reason it names none (the text is quoted in it).
Result<GlobalShortcut> parse_global_shortcut(std::string_view text);

// The X11 key symbol name of a parsed shortcut's key ("k", "1", "F5", "space", "Up", "comma").
std::string_view key_symbol_name(std::string_view key_code);

enum class ShortcutState { pressed, released };

struct ShortcutEvent {
  GlobalShortcut shortcut;
  ShortcutState state = ShortcutState::pressed;
  std::uint32_t time = 0;  // the window system's time of the key event
};
// Receives every event of every registered shortcut, on the main thread.
using ShortcutHandler = std::function<void(const ShortcutEvent&)>;

class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  GlobalShortcuts(const GlobalShortcuts&) = delete;
  GlobalShortcuts& operator=(const GlobalShortcuts&) = delete;

  // Grabs the shortcut for the program; fails with the window system's reason (another
  // program holds it, the keyboard has no such key, the display allows no grabs).
  // Registering a registered shortcut again succeeds. Main thread.
  virtual Status register_shortcut(const GlobalShortcut& shortcut) = 0;
  // Releases every shortcut the program registered. Main thread.
  virtual Status unregister_all() = 0;

 protected:
  GlobalShortcuts() = default;
};

}  // namespace yeru::framework
