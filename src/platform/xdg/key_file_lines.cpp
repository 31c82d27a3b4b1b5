#include "platform/xdg/key_file_lines.hpp"

#include "core/ascii.hpp"
#include "core/text_format.hpp"
#include "core/utf8.hpp"

namespace yeru::platform::xdg {

namespace {

std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

enum class Separator { plain, escaped };

// The reader's escapes; "\\;" only inside a list's item, any other escape kept as it is.
std::string unescape(std::string_view raw, Separator separator) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\' || i + 1 == raw.size()) {
      out += raw[i];
      continue;
    }
    switch (const char escaped = raw[++i]) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      case ';':
        if (separator == Separator::escaped) {
          out += ';';
          break;
        }
        [[fallthrough]];
      default:
        out += '\\';
        out += escaped;
    }
  }
  return out;
}

}  // namespace

Result<KeyFileLines> KeyFileLines::parse(std::string_view text) {
  if (!is_valid_utf8(text)) return Error{"the file is not valid UTF-8"};
  KeyFileLines file;
  file.m_final_newline = text.empty() || text.back() == '\n';
  std::string group;
  std::size_t number = 0;
  for (std::size_t start = 0; start < text.size();) {
    const auto end = text.find('\n', start);
    const auto raw = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    start = end == std::string_view::npos ? text.size() : end + 1;
    ++number;
    Line line{std::string(raw), group, {}, false};
    const auto content = trim_ascii(raw);
    if (content.empty() || content.front() == '#') {
      file.m_lines.push_back(std::move(line));
      continue;
    }
    if (content.front() == '[') {
      if (content.back() != ']' || content.size() < 3 || content.substr(1, content.size() - 2).find_first_of("[]") != std::string_view::npos) {
        return Error{format_text("line {} is not a valid group header", number)};
      }
      group = std::string(content.substr(1, content.size() - 2));
      line.group = group;
      line.header = true;
      file.m_lines.push_back(std::move(line));
      continue;
    }
    const auto equals = content.find('=');
    if (equals == std::string_view::npos || trim_ascii(content.substr(0, equals)).empty()) {
      return Error{format_text("line {} is neither a group, a key nor a comment", number)};
    }
    if (group.empty()) return Error{format_text("line {} holds a key before the first group", number)};
    line.key = std::string(trim_ascii(content.substr(0, equals)));
    file.m_lines.push_back(std::move(line));
  }
  return file;
}

std::vector<std::size_t> KeyFileLines::key_lines(std::string_view group, std::string_view key) const {
  std::vector<std::size_t> found;
  for (std::size_t i = 0; i < m_lines.size(); ++i) {
    const auto& line = m_lines[i];
    if (!line.header && line.group == group && line.key == key) found.push_back(i);
  }
  return found;
}

std::string KeyFileLines::raw_value(std::string_view text) {
  auto value = text.substr(text.find('=') + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && is_ascii_space(value.back())) value.remove_suffix(1);
  return std::string(value);
}

std::optional<std::string> KeyFileLines::value(std::string_view group, std::string_view key) const {
  const auto lines = key_lines(group, key);
  if (lines.empty()) return std::nullopt;
  return raw_value(m_lines[lines.back()].text);
}

void KeyFileLines::set_value(std::string_view group, std::string_view key, std::string_view value) {
  std::string text = format_text("{}={}", key, value);
  if (const auto lines = key_lines(group, key); !lines.empty()) {
    m_lines[lines.back()].text = std::move(text);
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
  Line line{std::move(text), std::string(group), std::string(key), false};
  if (header) {
    const std::size_t at = (last_key ? *last_key : *header) + 1;
    m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
    return;
  }
  if (!m_lines.empty() && !trim_ascii(m_lines.back().text).empty()) m_lines.push_back(Line{"", "", "", false});
  m_lines.push_back(Line{format_text("[{}]", group), std::string(group), "", true});
  m_lines.push_back(std::move(line));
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
  // From the last, so that removing a line moves none still to come.
  for (auto at = lines.rbegin(); at != lines.rend(); ++at) {
    auto& line = m_lines[*at];
    const std::string before = raw_value(line.text);
    const auto after = edit(before);
    if (!after) {
      m_lines.erase(m_lines.begin() + static_cast<std::ptrdiff_t>(*at));
    } else if (*after != before) {
      line.text = format_text("{}={}", key, *after);
    }
  }
}

std::string KeyFileLines::text() const {
  std::string out;
  for (std::size_t i = 0; i < m_lines.size(); ++i) {
    out += m_lines[i].text;
    if (i + 1 < m_lines.size() || m_final_newline) out += '\n';
  }
  return out;
}

std::string unescape_value(std::string_view raw) { return unescape(raw, Separator::plain); }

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

std::string raw_list_value(const std::vector<RawListItem>& items) {
  std::string out;
  for (const auto& item : items) {
    out += item.text;
    if (item.separated) out += ';';
  }
  return out;
}

std::string unescape_list_item(std::string_view raw_item) { return unescape(raw_item, Separator::escaped); }

std::string escape_list_item(std::string_view item) {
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

std::vector<std::string> list_items(std::string_view raw) {
  std::vector<std::string> items;
  for (const auto& item : raw_list_items(raw)) items.push_back(unescape_list_item(item.text));
  return items;
}

}  // namespace yeru::platform::xdg
