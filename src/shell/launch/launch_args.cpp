#include "shell/launch/launch_args.hpp"

#include "core/ascii.hpp"
#include "core/file_name.hpp"
#include "core/utf8.hpp"

#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

namespace yeru::shell {

namespace {

bool is_option(std::string_view arg) { return !arg.empty() && arg.front() == '-'; }

// A path with a NUL names no file (the system would read only the part before it).
bool is_usable_path(const std::string& path) { return !path.empty() && path.find('\0') == std::string::npos; }

bool is_folder(const std::string& path) {
  struct stat info {};
  return is_usable_path(path) && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool is_file(const std::string& path) {
  struct stat info {};
  return is_usable_path(path) && ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

// An unsigned 32-bit decimal: digits only after an optional "+", no overflow.
std::optional<std::uint32_t> position_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (!is_ascii_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

struct GotoTarget {
  std::string path;
  std::optional<std::uint32_t> line;
  std::optional<std::uint32_t> character;
};

// Splits "path[:line[:character]]" at every ":"; only trailing numbers are positions.
GotoTarget split_target(const std::string& target) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const auto colon = target.find(':', start);
    parts.push_back(target.substr(start, colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  GotoTarget result;
  std::size_t path_parts = parts.size();
  if (parts.size() >= 2) {
    if (const auto line = position_number(parts.back())) {
      result.line = line;
      path_parts = parts.size() - 1;
      if (path_parts >= 2) {
        if (const auto earlier = position_number(parts[path_parts - 1])) {
          result.character = result.line;
          result.line = earlier;
          path_parts -= 1;
        }
      }
    }
  }
  for (std::size_t i = 0; i < path_parts; ++i) {
    if (i > 0) result.path += ':';
    result.path += parts[i];
  }
  return result;
}

// `path` in `folder` when it is relative and the folder absolute; otherwise unchanged (an
// empty folder stands for this process's own working folder, which the system applies).
std::string joined(std::string_view folder, std::string_view path) {
  if (path.empty() || path.starts_with('/') || !folder.starts_with('/')) return std::string(path);
  return (std::filesystem::path(folder) / path).string();
}

bool is_note_extension(std::string_view path) {
  const auto extension = file_extension(path);
  if (!extension || !is_valid_utf8(*extension)) return false;
  // Full Unicode lower-casing, so that the Kelvin sign in "mKd" counts as a "k".
  gchar* lowered = g_utf8_strdown(extension->data(), static_cast<gssize>(extension->size()));
  const std::string lower(lowered != nullptr ? lowered : "");
  g_free(lowered);
  return std::find(std::begin(note_extensions), std::end(note_extensions), lower) != std::end(note_extensions);
}

}  // namespace

std::string percent_encode_component(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_ascii_alnum(c) || (byte >= 0x2D && byte <= 0x2F) || c == ':' || c == '\\' || c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += hex[byte >> 4];
      out += hex[byte & 0x0F];
    }
  }
  return out;
}

std::optional<std::string> parse_goto_args(const ArgumentList& args, std::string_view working_folder) {
  // Only the count of positional arguments, the first and the last matter: a command line of
  // millions of arguments is walked once and nothing of it copied.
  bool marked = false;
  std::size_t positional = 0;
  std::string_view first_positional;
  std::string_view last_positional;
  bool program_path = true;
  for (const std::string_view arg : args) {
    if (std::exchange(program_path, false)) continue;
    if (arg == "--goto" || arg == "-g") {
      marked = true;
    } else if (!is_option(arg)) {
      if (positional++ == 0) first_positional = arg;
      last_positional = arg;
    }
  }
  if (!marked || positional == 0) return std::nullopt;
  std::optional<std::string> vault;
  if (positional >= 2) {
    if (auto folder = joined(working_folder, first_positional); is_folder(folder)) vault = std::move(folder);
  }
  GotoTarget target = split_target(std::string(last_positional));
  // The target lies in the vault; without one, in the folder the command was given in.
  if (vault && !target.path.starts_with('/')) {
    target.path = (std::filesystem::path(*vault) / target.path).string();
  } else if (!vault) {
    target.path = joined(working_folder, target.path);
  }
  if (positional == 1 && !target.line && !target.character && is_folder(target.path)) return std::nullopt;
  std::string link = "yeru://open?path=" + percent_encode_component(target.path);
  if (vault) link += "&vault=" + percent_encode_component(*vault);
  if (target.line) link += "&line=" + std::to_string(*target.line);
  if (target.character) link += "&ch=" + std::to_string(*target.character);
  return link;
}

std::optional<std::string> find_open_arg(const ArgumentList& args, std::string_view working_folder) {
  bool program_path = true;
  for (const std::string_view arg : args) {
    if (std::exchange(program_path, false) || is_option(arg)) continue;
    std::string path = resolve_against(arg, working_folder);
    if ((is_note_extension(path) && is_file(path)) || is_folder(path)) return path;
  }
  return std::nullopt;
}

std::string resolve_against(std::string_view arg, std::string_view working_folder) {
  return is_option(arg) ? std::string(arg) : joined(working_folder, arg);
}

}  // namespace yeru::shell
