#pragma once
// Edits of the user's mimeapps.list that touch only the one key they change.

#include "core/result.hpp"
#include "platform/xdg/key_file_lines.hpp"

#include <filesystem>
#include <string_view>

namespace yeru::platform::xdg {

// The file a mimeapps.list path stands for: itself, or, when it is a link (dot-file managers
// keep the list elsewhere), the file the link leads to, so that an edit keeps the link. A
// link to nothing is an error that names it.
Result<std::filesystem::path> followed_mimeapps(const std::filesystem::path& path);

// Both follow a link as followed_mimeapps does.
// The file as it stands; an absent file reads as empty. A file that cannot be read or does
// not parse is an error, and must then be left alone.
Result<KeyFileLines> read_mimeapps(const std::filesystem::path& path);
// Replaces the file atomically, keeping its permission bits (0644 for a new file).
Status write_mimeapps(const std::filesystem::path& path, const KeyFileLines& file);

// Puts the id first among the type's defaults, keeping the others after it byte for byte. A
// list GLib cannot read (which GIO ignores) is refused.
Status make_default(KeyFileLines& file, std::string_view mime_type, std::string_view desktop_id);
// Takes the id out of every line of the type's defaults and added associations (a line left
// empty goes, unless GLib would then read an earlier line of the key); false when it was in
// none. Other items keep their bytes, escapes included.
bool withdraw(KeyFileLines& file, std::string_view mime_type, std::string_view desktop_id);
// Whether a file that could not be edited may name the id: its bytes hold it anywhere (what
// a file GLib refuses would name once mended), or they cannot be read.
bool mimeapps_may_name(const std::filesystem::path& path, std::string_view desktop_id);

}  // namespace yeru::platform::xdg
