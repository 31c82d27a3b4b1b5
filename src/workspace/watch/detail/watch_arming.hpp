#pragma once
// Arming inotify watches on a folder and, when asked, on every folder below it. Shared by the
// watcher's start, its re-arming after an overflow and its handling of new folders.

#include "workspace/watch/watch_tree.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace yeru::workspace::detail {

// The events every armed folder reports, and how it is armed: folders only, links never
// followed, nothing more about children that were unlinked while still open.
std::uint32_t folder_watch_mask();

// The watch descriptor, or -errno. The one place a watch is added.
WatchDescriptor add_folder_watch(int inotify, const std::string& path);

// The system call add_folder_watch makes. Tests put a failing one in its place: the limit of
// watches is the user's, not the process's, so a test cannot lower it for itself alone.
// Answers the call it replaces; a null call restores the system's. Any thread.
using AddWatchCall = int (*)(int inotify, const char* path, std::uint32_t mask);
AddWatchCall replace_add_watch_call(AddWatchCall call);

struct ArmRequest {
  std::optional<WatchDescriptor> parent;  // none: the folder becomes the tree's root
  std::string name;                       // its name inside the parent
  std::string path;                       // its absolute path
  bool descend = true;                    // also arm the folders below it
  std::vector<std::string>* found = nullptr;  // collects the entries met below it
};

struct ArmOutcome {
  int first_error = 0;  // errno of arming the requested folder itself
  int limit_error = 0;  // ENOSPC when the system's limit of watches stopped the walk
  std::string limit_path;  // the folder it stopped at
  // Folders the tree held elsewhere and met here: they were moved, and now live here.
  std::vector<WatchDescriptor> rehomed;
};

// Arms the folder, lists it, and walks down with an explicit stack (no recursion, so a deep
// tree cannot exhaust the thread's stack). Folders with ignored names and links are neither
// armed nor reported; a folder that cannot be listed keeps its watch and is left at that.
// inotify has one descriptor per folder, so a folder met that the tree already holds is the
// same folder moved here: it is re-homed with its subtree, not walked again (which also
// keeps a bind mount of a folder inside itself from looping).
ArmOutcome arm_folders(int inotify, WatchTree& tree, ArmRequest request);

}  // namespace yeru::workspace::detail
