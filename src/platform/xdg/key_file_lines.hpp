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

// Keys, groups, blanks and lists are read as GLib's key-file reader reads them, since that
// is what GIO and the desktops built on it read mimeapps.list and desktop entries with. Its
// blanks are space, tab, line feed, form feed and return, never the vertical tab; a return
// before a line feed ends the line with it, one without a line feed after it is the line's.
class KeyFileLines {
 public:
  // GLib's own reader decides what is a key file, and its message says why one is not. A
  // NUL byte, at which GLib's reader cuts a line short without a word, is refused too.
  static Result<KeyFileLines> parse(std::string_view text);

  // Groups of one name are one group, and of a key given more than once the last line counts.

  // The raw value of the key (escapes not undone; blanks after the "=" skipped, trailing
  // ones kept).
  std::optional<std::string> value(std::string_view group, std::string_view key) const;
  // The key's list as GLib reads it: none when the key is absent or its value is no list
  // GLib can read (not UTF-8, an escape it does not know), which GIO then ignores.
  std::optional<std::vector<std::string>> list(std::string_view group, std::string_view key) const;
  // Whether the key reads as true to GLib's boolean reader: "true" or "1", trailing blanks
  // allowed.
  bool is_true(std::string_view group, std::string_view key) const;
  // Replaces the value of the key's last line, or adds the key at the end of the group, or
  // adds the group at the end.
  void set_value(std::string_view group, std::string_view key, std::string_view value);
  // Removes every line of the key; false when there was none.
  bool remove_key(std::string_view group, std::string_view key);
  // Calls `edit` with the raw value of each line of the key, first to last. A line whose
  // value it changes is rewritten, one for which it answers none is removed, the others stay
  // byte for byte. The last line, which GLib reads, is emptied rather than removed while a
  // line before it stays: that one would come back into force.
  void edit_values(std::string_view group, std::string_view key,
                   const std::function<std::optional<std::string>(const std::string& raw)>& edit);

  std::string text() const;

 private:
  struct Line {
    std::string text;        // without its line end
    std::string end;         // "\n", "\r\n", or none on a last line without one
    std::string group;       // the group the line belongs to (the header's own name for a header)
    std::string key;         // empty for headers, comments and blank lines
    std::size_t value_at = 0;  // where a key's value starts in `text`
    bool header = false;
  };
  static Result<Line> read_line(std::string_view text, std::string_view end, const std::string& group);
  std::vector<std::size_t> key_lines(std::string_view group, std::string_view key) const;
  static std::string raw_value(const Line& line) { return line.text.substr(line.value_at); }
  void insert_line(std::size_t at, Line line);

  std::vector<Line> m_lines;
  std::string m_newline = "\n";  // the file's own line end, for the lines added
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
// The raw value of these items. Its first item never starts with a blank, which GLib would
// skip: space, tab and return take their escapes, and before a form feed, which has none,
// stands an empty item (it names no program).
std::string raw_list_value(std::vector<RawListItem> items);
// An item's text with the escapes undone, "\;" included.
std::string unescape_list_item(std::string_view raw_item);
// An item escaped for a list: the reverse of unescape_list_item. An item that starts with a
// form feed cannot be written: GLib's reader would drop it where a value begins.
Result<std::string> escape_list_item(std::string_view item);

// The items of a list value ("a;b;" -> a, b), escapes undone, as GLib reads them: none for a
// value that is not UTF-8 or holds an escape GLib does not know.
std::optional<std::vector<std::string>> list_items(std::string_view raw);

}  // namespace yeru::platform::xdg
