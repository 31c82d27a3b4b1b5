#pragma once
// One level of a folder for the file tree of the front end.

#include "core/folder_reader.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

#include <string_view>
#include <vector>

namespace yeru::workspace {

// The entries in the order the system enumerates them, folders with ignored names left out
// (files of every name stay), names made valid UTF-8 (U+FFFD where their bytes were not).
// Links are listed as files. The folder itself may be reached through a link. Fails with
// "{path}: {reason}" when the folder cannot be opened. Blocking.
Result<std::vector<FolderEntry>> list_dir(std::string_view path);

// [{"name", "is_dir", "mtime", "size"}, ...]
Json dir_entries_json(const std::vector<FolderEntry>& entries);

}  // namespace yeru::workspace
