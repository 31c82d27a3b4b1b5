/*
 * Turns accelerator text into modifier flags and one canonical key name. parse_accelerator cuts
 * the text at each "+", hands every part but the last to apply_modifier, which sets flags on the
 * shared result, and the last to key_name. The first part that neither accepts ends the parse with
 * no result, so half-filled flags never reach the caller.
 */
#include "framework/accelerator.hpp"

#include "core/ascii.hpp"

#include <array>
#include <charconv>
#include <utility>
#include <vector>

namespace yeru::framework {

namespace {

// "+" is absent because it separates parts; that key is written "plus".
constexpr std::string_view punctuation = ",-./;=[]`\\'";

// The left names must be lower case, since key_name compares them with lowered text.
constexpr std::array<std::pair<std::string_view, std::string_view>, 17> named_keys = {{
    {"tab", "Tab"},
    {"enter", "Enter"},
    {"return", "Enter"},
    {"space", "Space"},
    {"escape", "Escape"},
    {"esc", "Escape"},
    {"delete", "Delete"},
    {"backspace", "Backspace"},
    {"insert", "Insert"},
    {"home", "Home"},
    {"end", "End"},
    {"pageup", "PageUp"},
    {"pagedown", "PageDown"},
    {"up", "Up"},
    {"down", "Down"},
    {"left", "Left"},
    {"right", "Right"},
}};

bool apply_modifier(std::string_view lower, Accelerator& accelerator) {
  if (lower == "cmdorctrl" || lower == "commandorcontrol" || lower == "cmdorcontrol" || lower == "commandorctrl" ||
      lower == "ctrl" || lower == "control") {
    accelerator.control = true;
  } else if (lower == "alt" || lower == "option") {
    accelerator.alt = true;
  } else if (lower == "shift") {
    accelerator.shift = true;
  } else if (lower == "cmd" || lower == "command" || lower == "super" || lower == "meta") {
    accelerator.super = true;
  } else {
    return false;
  }
  return true;
}

std::optional<std::string> function_key(std::string_view lower) {
  if (lower.size() < 2 || lower.size() > 3 || lower[0] != 'f') return std::nullopt;
  unsigned number = 0;
  const auto digits = lower.substr(1);
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // The end check refuses trailing characters, as in "f1x"; "f05" reads as 5 and becomes "F5",
  // while "f0" and "f25" fall outside the range.
  if (error != std::errc() || end != digits.data() + digits.size() || number < 1 || number > 24) return std::nullopt;
  return "F" + std::to_string(number);
}

std::optional<std::string> key_name(std::string_view part) {
  if (part.size() == 1) {
    const char c = part[0];
    if (is_ascii_alnum(c)) return std::string(1, ascii_upper(c));
    if (punctuation.find(c) != std::string_view::npos) return std::string(1, c);
    return std::nullopt;
  }
  const std::string lower = ascii_lowercase(part);
  if (lower == "plus") return "Plus";
  for (const auto& [name, canonical] : named_keys) {
    if (lower == name) return std::string(canonical);
  }
  if (lower.starts_with("arrow")) {
    // "ArrowUp" is looked up again as "Up"; the test below refuses other keys, such as "ArrowTab".
    const auto arrow = key_name(part.substr(5));
    if (arrow && (*arrow == "Up" || *arrow == "Down" || *arrow == "Left" || *arrow == "Right")) return arrow;
    return std::nullopt;
  }
  return function_key(lower);
}

}  // namespace

std::optional<Accelerator> parse_accelerator(std::string_view text) {
  std::vector<std::string_view> parts;
  // Even empty text yields one part, so parts.back() below is valid. "Ctrl+" yields "Ctrl" and an
  // empty part, which key_name refuses.
  for (std::size_t start = 0;;) {
    const auto plus = text.find('+', start);
    parts.push_back(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  Accelerator accelerator;
  // A repeated modifier only sets its flag again; "Ctrl+A+B" fails here at "A".
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (!apply_modifier(ascii_lowercase(parts[i]), accelerator)) return std::nullopt;
  }
  auto key = key_name(parts.back());
  if (!key) return std::nullopt;
  accelerator.key = std::move(*key);
  return accelerator;
}

}  // namespace yeru::framework
