#pragma once
// File-system checks the tool runtime makes before it trusts a path.

#include <sys/stat.h>

#include <filesystem>

namespace yeru::tool_runtime::detail {

// Whether `path` (links followed, as the tool will be run) is a regular file.
inline bool names_regular_file(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace yeru::tool_runtime::detail
