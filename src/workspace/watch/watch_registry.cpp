/*
 * Keeps the watchers in a map whose entries own them, so erasing an entry runs the watcher's
 * destructor and joins its thread. Starting, replacing and removing first drop the watchers that
 * ended on their own, then alter the map, all under one hold of the lock.
 */
#include "workspace/watch/watch_registry.hpp"

#include <utility>

namespace yeru::workspace {

void WorkspaceWatchers::drop_stopped() {
  std::erase_if(m_entries, [](const auto& entry) { return entry.second.watcher->has_stopped(); });
}

Status WorkspaceWatchers::keep_or_start(const std::string& key, const StartWatcher& start) {
  std::lock_guard lock(m_mutex);
  drop_stopped();
  if (const auto existing = m_entries.find(key); existing != m_entries.end()) {
    // A watcher whose root was deleted or moved away reports nothing more: replace it.
    if (existing->second.watcher->watches_root()) return ok_status();
    m_entries.erase(existing);
  }
  // The key is free at this point; if the start fails, TRY returns before anything is stored.
  m_entries.emplace(key, Entry{TRY(start()), std::nullopt});
  return ok_status();
}

// Workspace entries have no aux kind, and an empty optional never equals a kind, so they survive
// the sweep by kind.
Status WorkspaceWatchers::replace_aux(const std::string& kind, const std::string& key, const StartWatcher& start) {
  std::lock_guard lock(m_mutex);
  drop_stopped();
  // The earlier folder goes first, so a failed start leaves none.
  std::erase_if(m_entries, [&](const auto& entry) { return entry.second.aux_kind == kind; });
  m_entries.insert_or_assign(key, Entry{TRY(start()), kind});
  return ok_status();
}

void WorkspaceWatchers::remove(std::initializer_list<std::string> keys) {
  std::lock_guard lock(m_mutex);
  drop_stopped();
  for (const auto& key : keys) m_entries.erase(key);
}

void WorkspaceWatchers::remove_stopped() {
  std::lock_guard lock(m_mutex);
  drop_stopped();
}

// Stopped watchers that were not dropped yet still count.
std::size_t WorkspaceWatchers::size() const {
  std::lock_guard lock(m_mutex);
  return m_entries.size();
}

void WorkspaceWatchers::clear() {
  std::lock_guard lock(m_mutex);
  m_entries.clear();
}

}  // namespace yeru::workspace
