#pragma once
// One level of a folder for the file tree of the front end.

#include "core/json.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace yeru::workspace {

struct DirEntryInfo {
  std::string name;  // valid UTF-8 (U+FFFD where the name's bytes were not)
  bool is_dir = false;
  std::uint64_t mtime = 0;
  std::uint64_t size = 0;  // 0 for folders
};

// The entries in the order the system enumerates them, folders with ignored names left out
// (files of every name stay). Links are listed as files. The folder itself may be reached
// through a link. Fails with "{path}: {reason}" when the folder cannot be opened. Blocking.
Result<std::vector<DirEntryInfo>> list_dir(std::string_view path);

// [{"name", "is_dir", "mtime", "size"}, ...]
Json dir_entries_json(const std::vector<DirEntryInfo>& entries);

}  // namespace yeru::workspace
