#pragma once
// Desktop entries (*.desktop) as far as the program writes and reads them: the Exec line's
// quoting, and the program an installed entry starts.

#include "core/result.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yeru::platform::xdg {

// Desktop entries are UTF-8 text: a program whose path is not cannot be named in one (an
// altered path names another file). The error says so.
Status check_nameable_program(std::string_view program);

// A string value with the key-file escapes applied (backslash, line feed, tab, return).
std::string escape_string_value(std::string_view text);

// The Exec value that starts `program` with `field_code` (such as "%u"; none when empty): the
// program quoted and escaped by the Desktop Entry rules, then the key-file escapes applied,
// "%" doubled.
std::string exec_value(std::string_view program, std::string_view field_code);

// The arguments of a raw Exec value (the inverse of exec_value): key-file escapes undone,
// quoting undone, "%%" read as "%". None when a quote is left open.
std::optional<std::vector<std::string>> exec_arguments(std::string_view raw);

struct EntryText {
  std::string name;
  std::string program;
  std::string field_code;
  std::string mime_type;
};
// A hidden application entry (NoDisplay) for one MIME type.
std::string application_entry(const EntryText& entry);

struct InstalledEntry {
  std::vector<std::string> mime_types;
  std::optional<std::string> program;  // the Exec line's first argument
};
// An application entry as the desktop reads it; none when it is unreadable, not an
// application, or hidden (Hidden=true counts as deleted).
std::optional<InstalledEntry> read_installed_entry(const std::filesystem::path& path);

// The file a program argument names: itself when it holds a "/", else the first executable
// of that name on $PATH. Links are resolved; none when nothing is found.
std::optional<std::string> resolve_program(std::string_view program);

}  // namespace yeru::platform::xdg
