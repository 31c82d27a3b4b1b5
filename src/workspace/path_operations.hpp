#pragma once
// Status, creation, renaming, removal and identity of paths as the front end names them.
// Links are followed except where said. Errors are "{path}: {reason}" with the path as sent
// ("{from} -> {to}: {reason}" for a rename).

#include "core/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace yeru::workspace {

struct FileStat {
  std::uint64_t mtime = 0;  // UNIX milliseconds, 0 before 1970
  std::uint64_t size = 0;   // as the file system reports it (folders too)
  bool is_dir = false;
};

// The status, following links; none on any failure.
std::optional<FileStat> stat_path(std::string_view path);

// Creates the folder and every missing ancestor; an existing folder is success, anything
// else standing at the path is EEXIST.
Status make_dir_all(std::string_view path);

// The folder that holds `path`, textually: none for a root or a bare name.
std::optional<std::string> parent_path(std::string_view path);

// Moves or renames within one file system, replacing an existing file at `to`.
Status rename_path(std::string_view from, std::string_view to);

// A folder (the status followed links) goes with everything in it, links inside removed as
// links; a link to a folder, and a link whose target cannot be reached (missing, or a loop),
// is removed as a link; anything else is unlinked.
Status remove_path(std::string_view path);

// The absolute path with every link resolved.
Result<std::string> canonicalize_path(std::string_view path);

// "exists" when the status can be read, "missing" when the path or one of its folders is
// not there, "unknown" for any other failure.
std::string_view path_presence(std::string_view path);

// "vol:{device}:{inode}": the same for every name of one file (hard links, other spellings,
// a rename on the same file system); none when the status cannot be read.
std::optional<std::string> file_identity(std::string_view path);

}  // namespace yeru::workspace
