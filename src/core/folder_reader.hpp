#pragma once
// One folder's entries with their own status (links are not followed), read through an
// open descriptor. Shared by the workspace listing, the tree scan and the LAN share's tree.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace yeru {

struct FolderEntry {
  std::string name;  // as the system gives it: any bytes but "/" and NUL
  bool is_dir = false;
  std::uint64_t mtime = 0;  // UNIX milliseconds
  std::uint64_t size = 0;   // 0 for folders
  bool is_link = false;     // a symbolic link itself, never what it points to
};

// The kind of an entry as the enumeration reports it, without a status query: a file system
// that does not tell answers `unknown`, and then only the status can.
enum class ListedKind { folder, other, unknown };

// Sees one entry of an enumeration. `name` lies in the enumeration's buffer, valid only during
// the call, and is followed by a NUL, so that it may be handed to the *at() system calls.
using EntryVisitor = std::function<void(std::string_view name, ListedKind kind)>;

// Enumerates the folder open at `dir_fd` (which stays open and owned by the caller; it must
// not have been read from before) in the order the system gives, "." and ".." left out, with
// no status query at all. A folder that cannot be read further ends the enumeration there.
void list_folder_entries(int dir_fd, const EntryVisitor& visit);

// Decides from the name and kind whether an entry is wanted; only wanted entries cost a
// status query.
using EntryFilter = std::function<bool(std::string_view name, bool is_dir)>;

// Reads the folder open at `dir_fd` (which stays open and owned by the caller; it must not
// have been read from before) in the order the system enumerates it. An entry whose status cannot be read (it went away, or
// the folder denies it) is skipped. The kind comes from the enumeration where the file
// system reports it and from the status otherwise; a link, whatever it points to, is not a
// folder.
std::vector<FolderEntry> read_folder(int dir_fd, const EntryFilter& wanted);

// Opens a folder for reading without following a link at its last component.
int open_folder_at(int parent_fd, const std::string& name);

}  // namespace yeru
