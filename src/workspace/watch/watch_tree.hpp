#pragma once
// The folders one watcher has armed, keyed by inotify watch descriptor. Each folder keeps its
// parent and its own name rather than a full path, so that a folder renamed inside the tree
// carries everything below it along in one step, and paths are built when an event arrives.
// Owned by one thread (the watcher's); not synchronised.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace yeru::workspace {

using WatchDescriptor = int;

class WatchTree {
 public:
  explicit WatchTree(std::string root_path);

  const std::string& root_path() const { return m_root_path; }
  std::optional<WatchDescriptor> root() const { return m_root; }
  std::size_t size() const { return m_nodes.size(); }
  bool contains(WatchDescriptor wd) const { return m_nodes.contains(wd); }

  // The root folder; replaces whatever the tree held.
  void set_root(WatchDescriptor wd);
  // A folder named `name` inside `parent`. False when the descriptor is already in the tree
  // (one folder reached twice, as through a bind mount) or the parent is unknown.
  bool add(WatchDescriptor wd, WatchDescriptor parent, std::string name);

  // True when `wd` is `ancestor` or lies below it.
  bool is_within(WatchDescriptor wd, WatchDescriptor ancestor) const;
  std::optional<WatchDescriptor> child(WatchDescriptor parent, std::string_view name) const;
  // The absolute path of a folder of the tree, or of the entry `name` inside it.
  std::optional<std::string> path_of(WatchDescriptor wd) const;
  std::optional<std::string> path_of(WatchDescriptor wd, std::string_view name) const;

  // Re-homes a folder with its subtree under `new_parent` as `new_name`. False when either is
  // unknown or the move would put a folder inside itself.
  bool move(WatchDescriptor wd, WatchDescriptor new_parent, std::string new_name);
  // Forgets a folder and everything below it; answers the descriptors forgotten.
  std::vector<WatchDescriptor> remove(WatchDescriptor wd);
  std::vector<WatchDescriptor> descriptors() const;

 private:
  struct Node {
    WatchDescriptor parent = -1;  // -1 for the root
    std::string name;
    std::unordered_map<std::string, WatchDescriptor> children;
  };

  void detach_from_parent(WatchDescriptor wd, const Node& node);

  std::string m_root_path;
  std::optional<WatchDescriptor> m_root;
  std::unordered_map<WatchDescriptor, Node> m_nodes;
};

}  // namespace yeru::workspace
