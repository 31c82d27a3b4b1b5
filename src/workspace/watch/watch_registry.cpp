#include "workspace/watch/watch_registry.hpp"

#include <utility>

namespace yeru::workspace {

Status WorkspaceWatchers::keep_or_start(const std::string& key, const StartWatcher& start) {
  std::lock_guard lock(m_mutex);
  if (const auto existing = m_entries.find(key); existing != m_entries.end()) {
    // A watcher whose root was deleted or moved away reports nothing more: replace it.
    if (existing->second.watcher->watches_root()) return ok_status();
    m_entries.erase(existing);
  }
  m_entries.emplace(key, Entry{TRY(start()), std::nullopt});
  return ok_status();
}

Status WorkspaceWatchers::replace_aux(const std::string& kind, const std::string& key, const StartWatcher& start) {
  std::lock_guard lock(m_mutex);
  // The earlier folder goes first, so a failed start leaves none.
  std::erase_if(m_entries, [&](const auto& entry) { return entry.second.aux_kind == kind; });
  m_entries.insert_or_assign(key, Entry{TRY(start()), kind});
  return ok_status();
}

void WorkspaceWatchers::remove(std::initializer_list<std::string> keys) {
  std::lock_guard lock(m_mutex);
  for (const auto& key : keys) m_entries.erase(key);
}

std::size_t WorkspaceWatchers::size() const {
  std::lock_guard lock(m_mutex);
  return m_entries.size();
}

void WorkspaceWatchers::clear() {
  std::lock_guard lock(m_mutex);
  m_entries.clear();
}

}  // namespace yeru::workspace
