#include "platform/xdg/key_file_lines.hpp"

#include "core/text_format.hpp"
#include "core/utf8.hpp"

#include <glib.h>

#include <algorithm>
#include <utility>

namespace yeru::platform::xdg {

namespace {

// GLib's blanks (g_ascii_isspace): the vertical tab is not one.
bool is_blank(char c) { return g_ascii_isspace(c) != FALSE; }

std::string_view skip_blanks(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  return text;
}

std::string_view trim_blanks(std::string_view text) {
  text = skip_blanks(text);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

bool continues_utf8(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The group a header line names, as GLib tells one: "[", a name up to the first "]", then
// nothing but spaces and tabs (GLib steps over the bytes that continue a UTF-8 sequence).
std::optional<std::string_view> header_name(std::string_view line) {
  if (line.empty() || line.front() != '[') return std::nullopt;
  const auto close = line.find(']', 1);
  if (close == std::string_view::npos) return std::nullopt;
  std::size_t at = close + 1;
  while (at < line.size() && continues_utf8(line[at])) ++at;
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) {
    ++at;
    while (at < line.size() && continues_utf8(line[at])) ++at;
  }
  if (at != line.size()) return std::nullopt;
  return line.substr(1, line.rfind(']') - 1);
}

// GLib's own verdict on the whole file, with its message.
Status glib_accepts(std::string_view text) {
  GKeyFile* file = g_key_file_new();
  GError* error = nullptr;
  const bool loaded = g_key_file_load_from_data(file, text.data(), text.size(), G_KEY_FILE_NONE, &error) != FALSE;
  g_key_file_free(file);
  if (loaded) return ok_status();
  const std::string message = error != nullptr ? to_valid_utf8(error->message) : "";
  if (error != nullptr) g_error_free(error);
  return Error{format_text("GLib's key-file reader refuses it: {}", message)};
}

enum class Within { value, list };

// What an escape stands for ("\\;" only inside a list's item); none for one GLib does not know.
std::optional<char> escaped_character(char escaped, Within within) {
  switch (escaped) {
    case 's': return ' ';
    case 'n': return '\n';
    case 't': return '\t';
    case 'r': return '\r';
    case '\\': return '\\';
    case ';':
      if (within == Within::list) return ';';
      return std::nullopt;
    default: return std::nullopt;
  }
}

// The escapes undone, any that GLib does not know kept as they are.
std::string unescape(std::string_view raw, Within within) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\' || i + 1 == raw.size()) {
      out += raw[i];
      continue;
    }
    const char escaped = raw[++i];
    if (const auto character = escaped_character(escaped, within)) {
      out += *character;
    } else {
      out += '\\';
      out += escaped;
    }
  }
  return out;
}

}  // namespace

Result<KeyFileLines::Line> KeyFileLines::read_line(std::string_view text, std::string_view end, const std::string& group) {
  Line line{std::string(text), std::string(end), group, {}, 0, false};
  const auto content = skip_blanks(text);
  if (content.empty() || content.front() == '#') return line;
  if (const auto name = header_name(content)) {
    line.group = std::string(*name);
    line.header = true;
    return line;
  }
  const auto equals = content.find('=');
  if (equals == std::string_view::npos || equals == 0) return Error{"a line is neither a group, a key nor a comment"};
  line.key = std::string(trim_blanks(content.substr(0, equals)));
  const auto value = skip_blanks(content.substr(equals + 1));
  line.value_at = text.size() - value.size();
  return line;
}

Result<KeyFileLines> KeyFileLines::parse(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return Error{"it holds a NUL byte"};
  TRY(glib_accepts(text));
  KeyFileLines file;
  std::string group;
  for (std::size_t start = 0; start < text.size();) {
    const auto newline = text.find('\n', start);
    auto content = text.substr(start, newline == std::string_view::npos ? std::string_view::npos : newline - start);
    std::string_view end = newline == std::string_view::npos ? "" : "\n";
    start = newline == std::string_view::npos ? text.size() : newline + 1;
    // GLib drops a return only where a line feed follows it.
    if (!end.empty() && content.ends_with('\r')) {
      content.remove_suffix(1);
      end = "\r\n";
    }
    if (file.m_lines.empty() && !end.empty()) file.m_newline = std::string(end);
    auto line = TRY(read_line(content, end, group));
    if (line.header) group = line.group;
    file.m_lines.push_back(std::move(line));
  }
  return file;
}

std::vector<std::size_t> KeyFileLines::key_lines(std::string_view group, std::string_view key) const {
  std::vector<std::size_t> found;
  for (std::size_t i = 0; i < m_lines.size(); ++i) {
    const auto& line = m_lines[i];
    if (!line.header && line.group == group && !line.key.empty() && line.key == key) found.push_back(i);
  }
  return found;
}

std::optional<std::string> KeyFileLines::value(std::string_view group, std::string_view key) const {
  const auto lines = key_lines(group, key);
  if (lines.empty()) return std::nullopt;
  return raw_value(m_lines[lines.back()]);
}

std::optional<std::vector<std::string>> KeyFileLines::list(std::string_view group, std::string_view key) const {
  const auto raw = value(group, key);
  if (!raw) return std::nullopt;
  return list_items(*raw);
}

bool KeyFileLines::is_true(std::string_view group, std::string_view key) const {
  const auto raw = value(group, key);
  if (!raw) return false;
  std::string_view text = *raw;
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text == "true" || text == "1";
}

void KeyFileLines::insert_line(std::size_t at, Line line) {
  if (at > 0) {
    auto& before = m_lines[at - 1];
    if (before.end.empty()) {
      // A last line without its line end gets one. A return it ends with would then be taken
      // for part of the line end: in a value it becomes its escape, which reads the same.
      const bool escaped = before.text.size() >= 2 && before.text[before.text.size() - 2] == '\\';
      if (!before.key.empty() && before.text.ends_with('\r') && before.text.size() > before.value_at && !escaped) {
        before.text.replace(before.text.size() - 1, 1, "\\r");
      }
      before.end = m_newline;
    }
  }
  line.end = m_newline;
  m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
}

void KeyFileLines::set_value(std::string_view group, std::string_view key, std::string_view value) {
  if (const auto lines = key_lines(group, key); !lines.empty()) {
    auto& line = m_lines[lines.back()];
    line.text = line.text.substr(0, line.value_at) + std::string(value);
    return;
  }
  // After the last key of the first group of that name (comments and blank lines that follow
  // it may introduce the next group, so they stay below).
  std::optional<std::size_t> header;
  std::optional<std::size_t> last_key;
  for (std::size_t i = 0; i < m_lines.size(); ++i) {
    const auto& line = m_lines[i];
    if (line.header) {
      if (header) break;
      if (line.group == group) header = i;
      continue;
    }
    if (header && !line.key.empty()) last_key = i;
  }
  const std::string text = format_text("{}=", key);
  Line line{text + std::string(value), "", std::string(group), std::string(key), text.size(), false};
  if (header) return insert_line((last_key ? *last_key : *header) + 1, std::move(line));
  if (!m_lines.empty() && !trim_blanks(m_lines.back().text).empty()) insert_line(m_lines.size(), Line{});
  insert_line(m_lines.size(), Line{format_text("[{}]", group), "", std::string(group), "", 0, true});
  insert_line(m_lines.size(), std::move(line));
}

bool KeyFileLines::remove_key(std::string_view group, std::string_view key) {
  bool removed = false;
  edit_values(group, key, [&](const std::string&) {
    removed = true;
    return std::nullopt;
  });
  return removed;
}

void KeyFileLines::edit_values(std::string_view group, std::string_view key,
                               const std::function<std::optional<std::string>(const std::string& raw)>& edit) {
  const auto lines = key_lines(group, key);
  if (lines.empty()) return;
  std::vector<std::optional<std::string>> edited;
  for (const auto at : lines) edited.push_back(edit(raw_value(m_lines[at])));
  const bool earlier_stays = std::any_of(edited.begin(), edited.end() - 1, [](const auto& value) { return value.has_value(); });
  if (!edited.back() && earlier_stays) edited.back() = "";
  // From the last, so that removing a line moves none still to come.
  for (std::size_t i = lines.size(); i-- > 0;) {
    auto& line = m_lines[lines[i]];
    if (!edited[i]) {
      m_lines.erase(m_lines.begin() + static_cast<std::ptrdiff_t>(lines[i]));
    } else if (*edited[i] != raw_value(line)) {
      line.text = line.text.substr(0, line.value_at) + *edited[i];
    }
  }
}

std::string KeyFileLines::text() const {
  std::string out;
  for (const auto& line : m_lines) out += line.text + line.end;
  return out;
}

std::string unescape_value(std::string_view raw) { return unescape(raw, Within::value); }

std::vector<RawListItem> raw_list_items(std::string_view raw) {
  std::vector<RawListItem> items;
  std::string text;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\\' && i + 1 < raw.size()) {
      // An escape is two characters of its item, whatever the second is.
      text += raw[i];
      text += raw[++i];
    } else if (raw[i] == ';') {
      items.push_back({std::move(text), true});
      text.clear();
    } else {
      text += raw[i];
    }
  }
  if (!text.empty()) items.push_back({std::move(text), false});
  return items;
}

std::string raw_list_value(std::vector<RawListItem> items) {
  if (!items.empty()) {
    auto& first = items.front().text;
    if (first.starts_with(' ')) first.replace(0, 1, "\\s");
    if (first.starts_with('\t')) first.replace(0, 1, "\\t");
    if (first.starts_with('\r')) first.replace(0, 1, "\\r");
    if (first.starts_with('\f')) items.insert(items.begin(), RawListItem{"", true});
  }
  std::string out;
  for (const auto& item : items) {
    out += item.text;
    if (item.separated) out += ';';
  }
  return out;
}

std::string unescape_list_item(std::string_view raw_item) { return unescape(raw_item, Within::list); }

Result<std::string> escape_list_item(std::string_view item) {
  if (item.starts_with('\f')) return Error{"an item that starts with a form feed cannot be written in a key file"};
  std::string out;
  for (std::size_t i = 0; i < item.size(); ++i) {
    switch (item[i]) {
      case '\\': out += "\\\\"; break;
      case ';': out += "\\;"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      // The reader skips blanks before a value, so a leading one must be escaped.
      case ' ': out += i == 0 ? "\\s" : " "; break;
      default: out += item[i];
    }
  }
  return out;
}

std::optional<std::vector<std::string>> list_items(std::string_view raw) {
  if (g_utf8_validate_len(raw.data(), raw.size(), nullptr) == FALSE) return std::nullopt;
  std::vector<std::string> items;
  std::string item;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == ';') {
      items.push_back(std::exchange(item, {}));
      continue;
    }
    if (raw[i] != '\\') {
      item += raw[i];
      continue;
    }
    // GLib reads no list at all past an escape it does not know, or a backslash at the end.
    if (++i == raw.size()) return std::nullopt;
    const auto character = escaped_character(raw[i], Within::list);
    if (!character) return std::nullopt;
    item += *character;
  }
  if (!item.empty()) items.push_back(std::move(item));
  return items;
}

}  // namespace yeru::platform::xdg
