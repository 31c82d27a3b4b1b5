#pragma once
// The watch registry, which the application manages as `WorkspaceWatchers`: every live
// watcher under its watch key, "recursive:{folder}", "shallow:{folder}" or
// "aux:{kind}:{folder}" with the folder's canonical path. Dropping an entry stops its watcher
// and joins its thread. A watcher whose folder was deleted or moved away has already ended
// its thread and closed its descriptors; every change to the registry drops such entries.
//
// Each operation holds the registry's lock for the whole map operation, watcher start and
// stop included, so two watch commands for one key cannot both start a watcher. The
// watchers' callbacks never take the lock, so stopping a watcher under it cannot deadlock.
// The callbacks hold the application handle, which holds this state: whoever wants the
// watchers stopped before the application goes calls clear() (at a normal exit the process
// ends without releasing them). Every operation may be called from any thread, never from a
// watcher's callback.

#include "core/result.hpp"
#include "workspace/watch/folder_watcher.hpp"

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace yeru::workspace {

class WorkspaceWatchers {
 public:
  using StartWatcher = std::function<Result<std::unique_ptr<FolderWatcher>>()>;

  // Keeps the watcher under `key` while it still watches its root. Otherwise (no watcher, or
  // its root was deleted, moved away or replaced) the old one is dropped and `start` makes
  // the new one; a failed start leaves none under the key.
  Status keep_or_start(const std::string& key, const StartWatcher& start);

  // Drops the watcher of the aux kind `kind` (kinds are compared whole, so that a kind with a
  // ":" in it never stands for another), then starts one under `key`; a failed start leaves
  // no watcher of that kind.
  Status replace_aux(const std::string& kind, const std::string& key, const StartWatcher& start);

  // Drops the watchers under these keys; a key without one is no error.
  void remove(std::initializer_list<std::string> keys);
  // Drops only the watchers whose folder is gone.
  void remove_stopped();

  std::size_t size() const;

  // Drops every watcher.
  void clear();

 private:
  void drop_stopped();  // under the lock

  struct Entry {
    std::unique_ptr<FolderWatcher> watcher;
    std::optional<std::string> aux_kind;  // the kind of an aux watcher
  };

  mutable std::mutex m_mutex;
  std::map<std::string, Entry> m_entries;
};

}  // namespace yeru::workspace
