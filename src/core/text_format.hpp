#pragma once
// Fills "{}" placeholders in order, the way the program's user-facing texts are written
// ("{}: {}", "{} -> {}: {}"). g++ 12 has no <format>; this covers what the texts need.

#include <concepts>
#include <string>
#include <string_view>

namespace yeru {

namespace detail {

inline void append_value(std::string& out, std::string_view value) { out.append(value); }
inline void append_value(std::string& out, const char* value) { out.append(value); }
inline void append_value(std::string& out, const std::string& value) { out.append(value); }
inline void append_value(std::string& out, char value) { out.push_back(value); }
template <std::integral N>
  requires(!std::same_as<N, char> && !std::same_as<N, bool>)
void append_value(std::string& out, N number) {
  out.append(std::to_string(number));
}
inline void append_value(std::string& out, bool flag) { out.append(flag ? "true" : "false"); }

inline void fill_rest(std::string& out, std::string_view pattern) { out.append(pattern); }

template <class First, class... Rest>
void fill_rest(std::string& out, std::string_view pattern, const First& first, const Rest&... rest) {
  const auto slot = pattern.find("{}");
  if (slot == std::string_view::npos) {
    out.append(pattern);
    return;
  }
  out.append(pattern.substr(0, slot));
  append_value(out, first);
  fill_rest(out, pattern.substr(slot + 2), rest...);
}

}  // namespace detail

// format_text("{}: {}", path, reason). Extra placeholders stay as they are; extra arguments
// are dropped.
template <class... Args>
std::string format_text(std::string_view pattern, const Args&... args) {
  std::string out;
  out.reserve(pattern.size() + 16 * sizeof...(args));
  detail::fill_rest(out, pattern, args...);
  return out;
}

// Replaces the first `placeholder` in `text` with `value`; a text without it stays as it is.
// For templates kept as files (scripts, pages), whose placeholders are named.
inline void replace_first(std::string& text, std::string_view placeholder, std::string_view value) {
  const auto at = text.find(placeholder);
  if (at != std::string::npos) text.replace(at, placeholder.size(), value);
}

}  // namespace yeru
