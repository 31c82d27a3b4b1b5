/*
 * Reads a shortcut written as text, such as "ctrl+shift+a", into modifier flags, a key code and
 * one canonical id, and maps key codes to X11 symbol names. Parsing splits the text at each plus
 * sign, tries every part first as a modifier and then as a key, and builds the id last. The symbol
 * lookup expects the code spelling that parsing produces, so the two must change together.
 * Everything here works on its arguments and constant tables, with no shared mutable state.
 */
#include "framework/global_shortcut.hpp"

#include "core/ascii.hpp"
#include "core/text_format.hpp"

#include <array>
#include <optional>
#include <vector>

namespace yeru::framework {

namespace {

// The aliases are compared with text already in lower case, so a capital letter in one would never
// match. The code is lowercased for the comparison but returned as written here.
struct NamedKey {
  std::string_view code;
  std::string_view symbol;  // X11 key symbol name
  std::string_view alias;   // another accepted spelling, lower case; empty for none
  std::string_view alias2;
};

// Letters, digits, F keys and numpad digits are made by rule; these are the rest.
constexpr auto named_keys = std::to_array<NamedKey>({
    {"Space", "space", "space", ""},
    {"Enter", "Return", "enter", "return"},
    {"Tab", "Tab", "tab", ""},
    {"Escape", "Escape", "escape", "esc"},
    {"Backspace", "BackSpace", "backspace", ""},
    {"Delete", "Delete", "delete", "del"},
    {"Insert", "Insert", "insert", ""},
    {"Home", "Home", "home", ""},
    {"End", "End", "end", ""},
    {"PageUp", "Page_Up", "pageup", ""},
    {"PageDown", "Page_Down", "pagedown", ""},
    {"ArrowUp", "Up", "arrowup", "up"},
    {"ArrowDown", "Down", "arrowdown", "down"},
    {"ArrowLeft", "Left", "arrowleft", "left"},
    {"ArrowRight", "Right", "arrowright", "right"},
    {"Comma", "comma", "comma", ","},
    {"Period", "period", "period", "."},
    {"Slash", "slash", "slash", "/"},
    {"Semicolon", "semicolon", "semicolon", ";"},
    {"Quote", "apostrophe", "quote", "'"},
    {"BracketLeft", "bracketleft", "bracketleft", "["},
    {"BracketRight", "bracketright", "bracketright", "]"},
    {"Backslash", "backslash", "backslash", "\\"},
    {"Backquote", "grave", "backquote", "`"},
    {"Minus", "minus", "minus", "-"},
    {"Equal", "equal", "equal", "="},
    {"PrintScreen", "Print", "printscreen", "print"},
    {"Pause", "Pause", "pause", ""},
});

// The symbols of the keys made by rule, kept for key_symbol_name.
constexpr std::array<std::string_view, 26> letter_symbols = {"a", "b", "c", "d", "e", "f", "g", "h", "i",
                                                               "j", "k", "l", "m", "n", "o", "p", "q", "r",
                                                               "s", "t", "u", "v", "w", "x", "y", "z"};
// Indexed by the digit itself, as is the numpad table, so the order matters.
constexpr std::array<std::string_view, 10> digit_symbols = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
constexpr std::array<std::string_view, 10> numpad_symbols = {"KP_0", "KP_1", "KP_2", "KP_3", "KP_4",
                                                               "KP_5", "KP_6", "KP_7", "KP_8", "KP_9"};
// Indexed by the key's number minus one: F1 is entry 0 and F24 entry 23.
constexpr std::array<std::string_view, 24> function_symbols = {
    "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12",
    "F13", "F14", "F15", "F16", "F17", "F18", "F19", "F20", "F21", "F22", "F23", "F24"};

// Answers a view into the same text; text of spaces alone becomes empty, which the parser refuses.
std::string_view trim(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

// Sets the flag for a modifier name and answers true, or leaves the flags alone and answers false.
// Repeating a modifier changes nothing. The combined spellings such as "cmdorctrl" mean Control
// here, while plain "cmd" means Super.
bool apply_modifier(std::string_view lower, ShortcutModifiers& modifiers) {
  if (lower == "shift") {
    modifiers.shift = true;
  } else if (lower == "control" || lower == "ctrl" || lower == "commandorcontrol" || lower == "cmdorctrl" ||
             lower == "cmdorcontrol" || lower == "commandorctrl") {
    modifiers.control = true;
  } else if (lower == "alt" || lower == "option") {
    modifiers.alt = true;
  } else if (lower == "super" || lower == "meta" || lower == "command" || lower == "cmd") {
    modifiers.super = true;
  } else {
    return false;
  }
  return true;
}

// "1".."24" for "f1".."f24"; none otherwise.
std::optional<unsigned> number_after(std::string_view lower, std::string_view prefix, unsigned low, unsigned high) {
  // At least one and at most two characters may follow the prefix, so the number stays below 100
  // and cannot overflow.
  if (!lower.starts_with(prefix) || lower.size() == prefix.size() || lower.size() > prefix.size() + 2) return std::nullopt;
  unsigned number = 0;
  for (const char c : lower.substr(prefix.size())) {
    if (!is_ascii_digit(c)) return std::nullopt;
    number = number * 10 + static_cast<unsigned>(c - '0');
  }
  // Refuses a leading zero, so "f05" is not another spelling of "f5". A lone "f0" passes here and
  // fails the range check below.
  if (lower[prefix.size()] == '0' && lower.size() > prefix.size() + 1) return std::nullopt;
  if (number < low || number > high) return std::nullopt;
  return number;
}

// Accepts short and full spellings without regard to case: "a" and "KeyA" both give "KeyA", "7"
// gives "Digit7". Single characters are tried first, so "f" is the letter, while "f5" goes on to
// the function keys. Punctuation and named keys come from the table.
std::optional<std::string> key_code(std::string_view part) {
  const std::string lower = ascii_lowercase(part);
  if (lower.size() == 1 && is_ascii_alpha(lower[0])) return format_text("Key{}", ascii_upper(lower[0]));
  if (lower.size() == 1 && is_ascii_digit(lower[0])) return format_text("Digit{}", lower[0]);
  if (lower.size() == 4 && lower.starts_with("key") && is_ascii_alpha(lower[3])) return format_text("Key{}", ascii_upper(lower[3]));
  if (lower.size() == 6 && lower.starts_with("digit") && is_ascii_digit(lower[5])) return format_text("Digit{}", lower[5]);
  if (lower.size() == 7 && lower.starts_with("numpad") && is_ascii_digit(lower[6])) return format_text("Numpad{}", lower[6]);
  if (const auto number = number_after(lower, "f", 1, 24)) return format_text("F{}", *number);
  for (const auto& key : named_keys) {
    if (lower == ascii_lowercase(key.code) || lower == key.alias || (!key.alias2.empty() && lower == key.alias2)) {
      return std::string(key.code);
    }
  }
  return std::nullopt;
}

// Modifiers are appended in a fixed order, so "ctrl+shift+a" and "Shift+Control+KeyA" both get the
// id "Shift+Control+KeyA".
std::string canonical_id(const ShortcutModifiers& modifiers, std::string_view key) {
  std::string id;
  if (modifiers.shift) id += "Shift+";
  if (modifiers.control) id += "Control+";
  if (modifiers.alt) id += "Alt+";
  if (modifiers.super) id += "Super+";
  return id + std::string(key);
}

}  // namespace

// Any number of modifiers, then exactly one key. The first part that breaks this decides the error
// text.
Result<GlobalShortcut> parse_global_shortcut(std::string_view text) {
  std::vector<std::string_view> parts;
  // Text with n plus signs gives n + 1 parts, so empty text gives one empty part and is refused
  // below. A plus sign always separates: "ctrl++" ends in empty parts and cannot name a key.
  for (std::size_t start = 0;;) {
    const auto plus = text.find('+', start);
    parts.push_back(trim(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start)));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  GlobalShortcut shortcut;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto part = parts[i];
    if (part.empty()) return Error{format_text("\"{}\" has an empty part", text)};
    const bool last = i + 1 == parts.size();
    if (apply_modifier(ascii_lowercase(part), shortcut.modifiers)) {
      // With this check the loop can only finish after its last part was a key, so the key is set
      // when the id is built.
      if (last) return Error{format_text("\"{}\" has no key after its modifiers", text)};
      continue;
    }
    auto key = key_code(part);
    if (!key) return Error{format_text("\"{}\" is neither a key nor a modifier", part)};
    // Checked after the key is recognised, so "foo+a" reports the unknown "foo", whereas "a+ctrl"
    // reports that the key must come last.
    if (!last) return Error{format_text("\"{}\" has more than one key; the key comes last", text)};
    shortcut.key = std::move(*key);
  }
  shortcut.id = canonical_id(shortcut.modifiers, shortcut.key);
  return shortcut;
}

// Takes a code as the parser writes it, not any accepted spelling: the comparisons are
// case-sensitive, and the letter and digit branches index their tables without a range check.
// "KeyC" gives 'C' - 'A' = 2, hence "c". The views answered point at constant text and stay valid;
// an unknown code gives an empty one.
std::string_view key_symbol_name(std::string_view code) {
  if (code.size() == 4 && code.starts_with("Key")) return letter_symbols[static_cast<std::size_t>(code[3] - 'A')];
  if (code.size() == 6 && code.starts_with("Digit")) return digit_symbols[static_cast<std::size_t>(code[5] - '0')];
  if (code.size() == 7 && code.starts_with("Numpad")) return numpad_symbols[static_cast<std::size_t>(code[6] - '0')];
  if (code.size() >= 2 && code.size() <= 3 && code[0] == 'F') {
    // For "F12" this is 1 * 10 + 2 = 12, which picks entry 11.
    const unsigned number = code.size() == 2 ? static_cast<unsigned>(code[1] - '0')
                                             : static_cast<unsigned>((code[1] - '0') * 10 + (code[2] - '0'));
    if (number >= 1 && number <= 24) return function_symbols[number - 1];
  }
  for (const auto& key : named_keys) {
    if (key.code == code) return key.symbol;
  }
  return {};
}

}  // namespace yeru::framework
