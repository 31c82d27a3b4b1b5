#pragma once
// Desktop Entry style key files (mimeapps.list, *.desktop) kept line by line, so that an edit
// changes only the lines it means to and every other line (other programs' keys, comments,
// blank lines, spacing) is written back byte for byte.

#include "core/result.hpp"

#include <functional>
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

  // Keys and groups are read as the desktop's reader (GLib) reads them: groups of one name
  // are one group, and of a key given more than once the last line counts.

  // The raw value of the key (escapes not undone).
  std::optional<std::string> value(std::string_view group, std::string_view key) const;
  // Replaces the key's line, or adds it at the end of the group, or adds the group at the end.
  void set_value(std::string_view group, std::string_view key, std::string_view value);
  // Removes every line of the key; false when there was none.
  bool remove_key(std::string_view group, std::string_view key);
  // Calls `edit` with the raw value of each line of the key, first to last. A line whose
  // value it changes is rewritten, one for which it answers none is removed; the others stay
  // byte for byte.
  void edit_values(std::string_view group, std::string_view key,
                   const std::function<std::optional<std::string>(const std::string& raw)>& edit);

  std::string text() const;

 private:
  struct Line {
    std::string text;
    std::string group;  // the group the line belongs to (the header's own name for a header)
    std::string key;    // empty for headers, comments and blank lines
    bool header = false;
  };
  std::vector<std::size_t> key_lines(std::string_view group, std::string_view key) const;
  static std::string raw_value(std::string_view line);

  std::vector<Line> m_lines;
  bool m_final_newline = true;
};

// A value with the key-file escapes (\s \n \t \r \\) undone; other escapes are kept as they are.
std::string unescape_value(std::string_view raw);

// One item of a list value as it stands in the file: its text, escapes kept, and whether a
// separator follows it. An edit that keeps these keeps the other items byte for byte.
struct RawListItem {
  std::string text;
  bool separated = true;
};
// The items of a raw list value, split at each ";" that no backslash escapes ("a\;b;c" ->
// "a\;b", "c"); an empty item between two separators counts, nothing after the last does.
std::vector<RawListItem> raw_list_items(std::string_view raw);
std::string raw_list_value(const std::vector<RawListItem>& items);
// An item's text with the escapes undone, "\;" included.
std::string unescape_list_item(std::string_view raw_item);
// An item escaped for a list: the reverse of unescape_list_item.
std::string escape_list_item(std::string_view item);

// The items of a list value ("a;b;" -> a, b), escapes undone.
std::vector<std::string> list_items(std::string_view raw);

}  // namespace yeru::platform::xdg
