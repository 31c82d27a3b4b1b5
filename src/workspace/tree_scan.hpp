#pragma once
// The flat view of a workspace: every folder and every note or attachment below a root, in
// pre-order (each folder is followed at once by everything below it).

#include "core/json.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace yeru::workspace {

inline constexpr std::uint32_t default_scan_depth = 10;

struct TreeEntry {
  std::string path;  // relative to the root, "/"-joined, valid UTF-8
  std::string name;  // the last component, valid UTF-8
  bool is_dir = false;
  std::uint64_t mtime = 0;
  std::uint64_t size = 0;  // 0 for folders
};

// One entry as the walk produces it; the views are valid only during the call that gets it.
struct TreeEntryView {
  std::string_view path;
  std::string_view name;
  bool is_dir = false;
  std::uint64_t mtime = 0;
  std::uint64_t size = 0;
};

using TreeEntrySink = std::function<void(const TreeEntryView& entry)>;

struct ScanOptions {
  std::uint32_t max_depth = default_scan_depth;
  // Folders deeper than this keep their descriptor open only while their own entries are
  // walked (they open themselves again through a subfolder's ".." when it is done), so a
  // deep tree cannot use up the process's descriptors and still costs time in proportion
  // to its size.
  std::uint32_t held_descriptors = 32;
  // Threads that read folders, the walk's own included (the others read subfolders ahead of
  // the walk); 0: one per CPU the process may use, at most 8.
  unsigned readers = 0;
};

// Walks `root` (which may itself be a link to a folder). Folders with ignored names are left
// out with everything below them; files appear only with a supported extension; links are
// files and are never entered; folders at depth `max_depth` are listed but not entered (the
// root's own entries are depth 0). Siblings come in enumeration order. A folder below the
// root that cannot be read only loses its contents. Errors: "not a directory: {root}" and
// "{root}: {reason}" when the root cannot be opened. Blocking; no recursion. The sink is
// called on the calling thread only; folders are read on helper threads of the call's own,
// joined before it returns.
Status scan_tree(std::string_view root, const ScanOptions& options, const TreeEntrySink& sink);

// The same walk, collected.
Result<std::vector<TreeEntry>> scan_tree(std::string_view root, const ScanOptions& options = {});

// The same walk as the command's answer, the JSON text of
// [{"path", "name", "is_dir", "mtime", "size", "limit_hit"}, ...], written as the walk goes.
Result<std::string> scan_tree_json(std::string_view root, const ScanOptions& options = {});

// The JSON value of collected entries, in the same form.
Json tree_entries_json(const std::vector<TreeEntry>& entries);

}  // namespace yeru::workspace
