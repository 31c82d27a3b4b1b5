#pragma once
// What belongs to a workspace. The tree scan, the watchers and the LAN share all use these,
// so that every view of a workspace agrees on its contents.

#include <string_view>

namespace yeru::workspace {

// Dot names (".git", ".obsidian", ".DS_Store") and three tool folders, compared exactly.
bool is_ignored_name(std::string_view name);

// Whether the final component of a name or path ends in one of the note and attachment
// extensions (ASCII case folded). Only "/" separates components here.
bool has_supported_extension(std::string_view path);

}  // namespace yeru::workspace
