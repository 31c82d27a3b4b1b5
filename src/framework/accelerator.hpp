#pragma once
// Keyboard accelerators in menu notation: modifiers and one key joined by "+", such as
// "CmdOrCtrl+Shift+O", "Alt+Up" or "F5". Modifier names and key names are read without regard
// to letter case. On this platform "CmdOrCtrl" (and its longer spellings) is Control, and
// "Cmd", "Command", "Super" and "Meta" are the Super key.

#include <optional>
#include <string>
#include <string_view>

namespace yeru::framework {

struct Accelerator {
  bool control = false;
  bool alt = false;
  bool shift = false;
  bool super = false;
  // The key's canonical name: an upper-case letter or a digit, one punctuation character of
  // ',-./;=[]`\ and ', or one of Tab, Enter, Space, Escape, Delete, Backspace, Insert, Home,
  // End, PageUp, PageDown, Up, Down, Left, Right, Plus, F1 to F24.
  std::string key;

  friend bool operator==(const Accelerator&, const Accelerator&) = default;
};

// None when the text is not a valid accelerator (no key, two keys, an unknown name, an empty
// part).
std::optional<Accelerator> parse_accelerator(std::string_view text);

}  // namespace yeru::framework
