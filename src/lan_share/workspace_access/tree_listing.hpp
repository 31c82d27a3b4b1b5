#pragma once
// One folder level of the shared workspace as the browser's file tree shows it.

#include "lan_share/workspace_access/share_files.hpp"
#include "lan_share/workspace_access/status_batch.hpp"

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace yeru::lan_share {

struct TreeEntry {
  std::string path;  // relative to the share root, "/" separated
  std::string name;  // valid UTF-8 (U+FFFD where the name's bytes were not)
  bool is_dir = false;
  std::uint64_t mtime = 0;  // UNIX milliseconds
  std::uint64_t size = 0;   // 0 for folders
};

// What a listing read of one entry, to be read again before a kept answer goes out. The
// folder's watch reports names made, removed and renamed, and changes made through the
// folder; it is not told of a write through another name of the file (a hard link made in
// another folder, even after the listing), of a mount over the entry, or of a subfolder's own
// time. So every entry is rechecked: the same file (device and inode) of the same kind, with
// the same time to the nanosecond and the same size.
struct RecheckedEntry {
  std::string name;  // as the system gives it, for a status query beside the listing
  bool is_dir = false;
  dev_t device = 0;
  ino_t inode = 0;
  timespec mtime{};
  std::uint64_t size = 0;  // 0 for folders
};

struct TreeListing {
  std::vector<TreeEntry> entries;
  std::vector<RecheckedEntry> rechecked;  // every entry, in the order the system listed them
};

// The entries of the open folder: dot names, links, ignored folders and files without a
// supported extension left out; `prefix` (the folder's relative path, "" for the root) goes
// before each name. Folders first, then each group by the Unicode lower-case form of the name
// as UTF-8 bytes, listing order kept among equals. Entries that cannot be read are skipped.
// The statuses are read in one batch on a connection's thread (status_batch.hpp). Blocking.
TreeListing list_tree_folder(const FileDescriptor& folder, std::string_view prefix,
                             StatusWay way = StatusWay::one_each);

// Whether every rechecked entry beside the open folder is still the file it was, with the
// kind, time and size it was listed with (and is still no link). One status query each;
// blocking only where those entries have left the kernel's caches.
bool rechecked_entries_unchanged(const FileDescriptor& folder, const std::vector<RecheckedEntry>& rechecked,
                                 StatusWay way = StatusWay::one_each);

// {"entries": [{"path", "name", "isDir", "mtime", "size"}, ...]}, compact, as dump_json gives
// it; written directly, without a JSON value per entry. The paths and names must be valid UTF-8.
std::string tree_answer_text(const std::vector<TreeEntry>& entries);

// The full Unicode lower-case mapping of valid UTF-8 text.
std::string unicode_lower(std::string_view text);

// Sorts folders before files, each group by unicode_lower(name), stably.
void sort_tree_entries(std::vector<TreeEntry>& entries);

}  // namespace yeru::lan_share
