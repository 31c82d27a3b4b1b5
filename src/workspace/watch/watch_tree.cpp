/*
 * Maps inotify watch descriptors to folders and turns a descriptor back into a path. Nodes link up
 * to their parent and down to their children by descriptor: paths and ancestry follow the parents,
 * lookup and removal follow the children, so a change has to keep both directions in step.
 * set_root comes first, since add needs a parent that is already known.
 */
#include "workspace/watch/watch_tree.hpp"

#include <algorithm>
#include <utility>

namespace yeru::workspace {

namespace {

// Deeper than any real folder tree; a bound on the walk up if the table were ever corrupt.
constexpr std::size_t deepest_path = 4096;

}  // namespace

WatchTree::WatchTree(std::string root_path) : m_root_path(std::move(root_path)) {}

void WatchTree::set_root(WatchDescriptor wd) {
  m_nodes.clear();
  m_nodes.emplace(wd, Node{});
  m_root = wd;
}

bool WatchTree::add(WatchDescriptor wd, WatchDescriptor parent, std::string name) {
  if (m_nodes.contains(wd)) return false;
  const auto parent_node = m_nodes.find(parent);
  if (parent_node == m_nodes.end()) return false;
  // The child entry is written first: the next line moves the name away, and inserting a node may
  // rehash the map and invalidate parent_node.
  parent_node->second.children[name] = wd;
  m_nodes.emplace(wd, Node{parent, std::move(name), {}});
  return true;
}

std::optional<WatchDescriptor> WatchTree::child(WatchDescriptor parent, std::string_view name) const {
  const auto node = m_nodes.find(parent);
  if (node == m_nodes.end()) return std::nullopt;
  const auto found = node->second.children.find(std::string(name));
  if (found == node->second.children.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> WatchTree::path_of(WatchDescriptor wd) const {
  std::vector<const std::string*> names;
  WatchDescriptor at = wd;
  // With root 1 at /w, 2 named "a" in 1 and 3 named "b" in 2, descriptor 3 collects "b" and "a",
  // which read backwards give /w/a/b. Without a root the walk runs into an unknown descriptor and
  // answers none.
  while (!m_root || at != *m_root) {
    const auto node = m_nodes.find(at);
    if (node == m_nodes.end() || names.size() > deepest_path) return std::nullopt;
    names.push_back(&node->second.name);
    at = node->second.parent;
  }
  std::string path = m_root_path;
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    // A root of "/" already ends in a slash, so its child is "/a" and not "//a".
    if (path.empty() || path.back() != '/') path.push_back('/');
    path += **name;
  }
  return path;
}

std::optional<std::string> WatchTree::path_of(WatchDescriptor wd, std::string_view name) const {
  auto folder = path_of(wd);
  if (!folder) return std::nullopt;
  if (folder->empty() || folder->back() != '/') folder->push_back('/');
  folder->append(name);
  return folder;
}

bool WatchTree::is_within(WatchDescriptor wd, WatchDescriptor ancestor) const {
  WatchDescriptor at = wd;
  for (std::size_t steps = 0; steps <= deepest_path; ++steps) {
    if (at == ancestor) return true;
    const auto node = m_nodes.find(at);
    if (node == m_nodes.end() || node->second.parent < 0) return false;
    at = node->second.parent;
  }
  return false;
}

void WatchTree::detach_from_parent(WatchDescriptor wd, const Node& node) {
  const auto parent = m_nodes.find(node.parent);
  if (parent == m_nodes.end()) return;
  const auto entry = parent->second.children.find(node.name);
  // The parent's entry may already name another folder that took this one's place.
  if (entry != parent->second.children.end() && entry->second == wd) parent->second.children.erase(entry);
}

bool WatchTree::move(WatchDescriptor wd, WatchDescriptor new_parent, std::string new_name) {
  const auto node = m_nodes.find(wd);
  if (node == m_nodes.end() || !m_nodes.contains(new_parent) || (m_root && wd == *m_root)) return false;
  // A folder put below itself would close a loop of parents that never reaches the root.
  if (is_within(new_parent, wd)) return false;
  // Must run before the new parent and name are set, because it finds the old entry through the
  // old ones. Folders further down stay untouched, as they refer to this one by descriptor.
  detach_from_parent(wd, node->second);
  node->second.parent = new_parent;
  node->second.name = std::move(new_name);
  // A folder replaced by this rename keeps its descriptor until the kernel reports it gone.
  m_nodes.at(new_parent).children[node->second.name] = wd;
  return true;
}

std::vector<WatchDescriptor> WatchTree::remove(WatchDescriptor wd) {
  std::vector<WatchDescriptor> removed;
  const auto node = m_nodes.find(wd);
  if (node == m_nodes.end()) return removed;
  detach_from_parent(wd, node->second);
  std::vector<WatchDescriptor> pending{wd};
  while (!pending.empty()) {
    const WatchDescriptor at = pending.back();
    pending.pop_back();
    const auto found = m_nodes.find(at);
    if (found == m_nodes.end()) continue;
    for (const auto& [name, child_wd] : found->second.children) {
      // Only children that still name this folder as their parent belong to its subtree.
      const auto child_node = m_nodes.find(child_wd);
      if (child_node != m_nodes.end() && child_node->second.parent == at) pending.push_back(child_wd);
    }
    // Erased only after the loop above, since the children it walks live inside this node.
    m_nodes.erase(found);
    removed.push_back(at);
  }
  // With the root reset, path_of answers none for any descriptor.
  if (m_root && wd == *m_root) m_root.reset();
  return removed;
}

std::vector<WatchDescriptor> WatchTree::descriptors() const {
  std::vector<WatchDescriptor> all;
  all.reserve(m_nodes.size());
  for (const auto& [wd, node] : m_nodes) all.push_back(wd);
  // A hash map has no fixed order; sorting makes the answer repeatable.
  std::sort(all.begin(), all.end());
  return all;
}

}  // namespace yeru::workspace
