#pragma once
// A change watcher of one folder on inotify, with a thread of its own that delivers change
// notifications to a callback. Recursive watchers arm every folder below the root except
// links and folders with ignored names (nothing under those belongs to a workspace), follow
// folders created, moved in, renamed or moved out later, and report the entries of a new
// folder that appeared before its watch was armed. A full kernel queue is reported as a
// change of the root itself, after the tree has been armed afresh; so is a new folder that
// cannot be armed because the system's limit of watches is reached (with a line on stderr).
// A watcher whose root was deleted or moved away ends its thread and closes its descriptors.

#include "core/result.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace yeru::workspace {

enum class WatchDepth { recursive, shallow };

// `unspecified` is a change of unknown extent (the root after an overflow); `rename` is
// either side of a move, reported for the old and the new name separately.
enum class ChangeKind { unspecified, create, remove, rename, content, attributes };

// Changes to what a folder holds, as opposed to changes to a file's content or attributes.
bool is_structural(ChangeKind kind);

struct ChangeNotification {
  ChangeKind kind = ChangeKind::unspecified;
  std::vector<std::string> paths;  // absolute, bytes as the file system holds them
};

// Runs on the watcher's thread, one notification at a time. It must not take a lock that is
// held while a watcher is dropped.
using ChangeCallback = std::function<void(const ChangeNotification&)>;

// What an overflow of the kernel's queue is reported as: the root changed in unknown ways.
ChangeNotification overflow_notification(const std::string& root);

class FolderWatcher {
 public:
  // Arms `root` (a canonical folder path) and, in recursive mode, the folders below it, then
  // starts the thread. The error is the watcher's own text, the path after it. Any thread.
  static Result<std::unique_ptr<FolderWatcher>> start(std::string root, WatchDepth depth, ChangeCallback callback);

  // Stops the thread and joins it: no callback runs once this returns. Never from the
  // callback itself.
  ~FolderWatcher();
  FolderWatcher(const FolderWatcher&) = delete;
  FolderWatcher& operator=(const FolderWatcher&) = delete;

  const std::string& root() const;
  // False once the root was deleted or moved away, or its path names another folder now; such
  // a watcher reports nothing more. Any thread.
  bool watches_root() const;
  // True once the root was deleted or moved away (or the system stopped delivering): the
  // watcher has ended its thread and closed its descriptors, and only waits to be dropped.
  // Costs no system call. Any thread.
  bool has_stopped() const;

  struct Engine;

 private:
  explicit FolderWatcher(std::unique_ptr<Engine> engine);
  std::unique_ptr<Engine> m_engine;
};

}  // namespace yeru::workspace
