#pragma once
// Desktop Entry style key files (mimeapps.list, *.desktop) kept line by line, so that an edit
// changes only the lines it means to and every other line (other programs' keys, comments,
// blank lines, spacing) is written back byte for byte.

#include "core/result.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yeru::platform::xdg {

class KeyFileLines {
 public:
  // Refuses what the desktop's own key-file reader refuses: text that is not UTF-8, a key
  // before the first group, a line that is neither blank, a comment, a group header nor
  // "key=value".
  static Result<KeyFileLines> parse(std::string_view text);

  // The raw value of the key in the first group of that name (escapes not undone).
  std::optional<std::string> value(std::string_view group, std::string_view key) const;
  // Replaces the key's line, or adds it at the end of the group, or adds the group at the end.
  void set_value(std::string_view group, std::string_view key, std::string_view value);
  // Removes the key's line; false when there was none.
  bool remove_key(std::string_view group, std::string_view key);

  std::string text() const;

 private:
  struct Line {
    std::string text;
    std::string group;  // the group the line belongs to (the header's own name for a header)
    std::string key;    // empty for headers, comments and blank lines
    bool header = false;
  };
  std::optional<std::size_t> find_key(std::string_view group, std::string_view key) const;

  std::vector<Line> m_lines;
  bool m_final_newline = true;
};

// A value with the key-file escapes (\s \n \t \r \\) undone; other escapes are kept as they are.
std::string unescape_value(std::string_view raw);
// The items of a list value ("a;b;" -> a, b), with "\;" read as a semicolon in an item.
std::vector<std::string> list_items(std::string_view raw);
// A list value of the items, each followed by ";".
std::string list_value(const std::vector<std::string>& items);

}  // namespace yeru::platform::xdg
