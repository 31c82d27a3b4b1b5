#include "platform/xdg/desktop_entry.hpp"

#include "core/stored_file.hpp"
#include "core/text_format.hpp"
#include "core/utf8.hpp"
#include "platform/xdg/key_file_lines.hpp"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace yeru::platform::xdg {

namespace {

constexpr std::string_view entry_group = "Desktop Entry";

// Characters that the Exec quoting rules escape with a backslash inside double quotes.
bool quoted_escape(char c) { return c == '"' || c == '`' || c == '$' || c == '\\'; }

}  // namespace

Status check_nameable_program(std::string_view program) {
  if (is_valid_utf8(program)) return ok_status();
  return Error{format_text("the program's path {} is not UTF-8 text, which a desktop entry cannot name",
                           to_valid_utf8(program))};
}

std::string escape_string_value(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::string exec_value(std::string_view program, std::string_view field_code) {
  std::string quoted = "\"";
  for (const char c : program) {
    if (quoted_escape(c)) quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  if (field_code.empty()) return escape_string_value(quoted);
  return format_text("{} {}", escape_string_value(quoted), field_code);
}

std::optional<std::vector<std::string>> exec_arguments(std::string_view raw) {
  const std::string text = unescape_value(raw);
  std::vector<std::string> arguments;
  std::string current;
  bool in_argument = false;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"') {
        quoted = false;
      } else if (c == '\\' && i + 1 < text.size() && quoted_escape(text[i + 1])) {
        current += text[++i];
      } else {
        current += c;
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n') {
      if (in_argument) arguments.push_back(std::move(current));
      current.clear();
      in_argument = false;
      continue;
    }
    in_argument = true;
    if (c == '"') {
      quoted = true;
    } else {
      current += c;
    }
  }
  if (quoted) return std::nullopt;
  if (in_argument) arguments.push_back(std::move(current));
  for (auto& argument : arguments) {
    std::string plain;
    for (std::size_t i = 0; i < argument.size(); ++i) {
      plain += argument[i];
      if (argument[i] == '%' && i + 1 < argument.size() && argument[i + 1] == '%') ++i;
    }
    argument = std::move(plain);
  }
  return arguments;
}

std::string application_entry(const EntryText& entry) {
  return format_text(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name={}\n"
      "Exec={}\n"
      "NoDisplay=true\n"
      "MimeType={};\n",
      escape_string_value(entry.name), exec_value(entry.program, entry.field_code), entry.mime_type);
}

std::optional<InstalledEntry> read_installed_entry(const std::filesystem::path& path) {
  const auto text = read_regular_file(path);
  if (!text) return std::nullopt;
  const auto file = KeyFileLines::parse(*text);
  if (!file) return std::nullopt;
  if (file->value(entry_group, "Type") != "Application") return std::nullopt;
  if (file->is_true(entry_group, "Hidden")) return std::nullopt;
  InstalledEntry entry;
  entry.mime_types = file->list(entry_group, "MimeType").value_or(std::vector<std::string>{});
  if (const auto exec = file->value(entry_group, "Exec")) {
    if (auto arguments = exec_arguments(*exec); arguments && !arguments->empty()) entry.program = std::move(arguments->front());
  }
  return entry;
}

std::optional<std::string> resolve_program(std::string_view program) {
  if (program.empty()) return std::nullopt;
  std::filesystem::path found;
  if (program.find('/') != std::string_view::npos) {
    found = program;
  } else {
    const char* search = std::getenv("PATH");
    std::string_view folders = search != nullptr ? search : "/usr/local/bin:/usr/bin:/bin";
    for (std::size_t start = 0; start <= folders.size();) {
      auto end = folders.find(':', start);
      if (end == std::string_view::npos) end = folders.size();
      const auto folder = folders.substr(start, end - start);
      start = end + 1;
      if (folder.empty()) continue;
      const auto candidate = std::filesystem::path(folder) / program;
      if (::access(candidate.c_str(), X_OK) == 0) {
        found = candidate;
        break;
      }
    }
    if (found.empty()) return std::nullopt;
  }
  std::error_code error;
  const auto canonical = std::filesystem::canonical(found, error);
  if (error) return std::nullopt;
  return canonical.string();
}

}  // namespace yeru::platform::xdg
