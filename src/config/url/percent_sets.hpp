#pragma once
// The URL Standard's percent-encode sets, shared by every URL parser of the program (web URLs
// and deep links) so that the same character is escaped alike wherever a URL is written. They
// work on bytes of UTF-8: every byte of a character outside ASCII is escaped.

#include <string>
#include <string_view>

namespace yeru::config {

enum class PercentSet { c0_control, fragment, query, special_query, path, userinfo };

constexpr bool in_percent_set(unsigned char c, PercentSet set) {
  if (c < 0x20 || c > 0x7e) return true;
  switch (set) {
    case PercentSet::c0_control:
      return false;
    case PercentSet::fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case PercentSet::query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case PercentSet::special_query:
      return in_percent_set(c, PercentSet::query) || c == '\'';
    case PercentSet::path:
      return in_percent_set(c, PercentSet::query) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
    case PercentSet::userinfo:
      return in_percent_set(c, PercentSet::path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             (c >= '[' && c <= '^') || c == '|';
  }
  return true;
}

inline void append_percent_encoded(std::string& out, std::string_view text, PercentSet set) {
  static constexpr char hex[] = "0123456789ABCDEF";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (in_percent_set(c, set)) {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0xf]);
    } else {
      out.push_back(ch);
    }
  }
}

inline std::string percent_encoded(std::string_view text, PercentSet set) {
  std::string out;
  out.reserve(text.size());
  append_percent_encoded(out, text, set);
  return out;
}

}  // namespace yeru::config
