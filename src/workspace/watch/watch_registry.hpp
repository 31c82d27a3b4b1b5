#pragma once
// The managed state of the workspace watchers: every live watcher under its watch key,
// "recursive:{folder}", "shallow:{folder}" or "aux:{kind}:{folder}" with the folder's
// canonical path. Removing an entry stops its watcher and joins its thread.

#include "workspace/watch/folder_watcher.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace yeru::workspace {

struct WatchEntry {
  std::unique_ptr<FolderWatcher> watcher;
  std::optional<std::string> aux_kind;  // the kind of an aux watcher, compared whole
};

// Held by the watch commands for the whole map operation, watcher start and stop included.
// The watchers' callbacks never take it, so stopping a watcher under it cannot deadlock.
// The callbacks hold the application handle, which holds this state: whoever wants the
// watchers stopped before the application goes empties the map (at a normal exit the
// process ends without releasing it).
struct WorkspaceWatchers {
  std::mutex mutex;
  std::map<std::string, WatchEntry> entries;
};

}  // namespace yeru::workspace
