/*
 * Remembers, under one mutex, when small folders were last listed, so that is_warm can judge them
 * by age.
 */
#include "lan_share/workspace_access/recent_folders.hpp"

#include <iterator>

namespace yeru::lan_share {

void RecentFolders::listed(FileKey folder, std::size_t entries, SteadyTime now) {
  std::lock_guard lock(m_mutex);
  // A folder grown past 1000 entries also loses its earlier warm mark.
  if (entries > most_entries) {
    m_listed.erase(folder);
    return;
  }
  // A folder already known only renews its time and needs no room.
  if (m_listed.size() >= most_folders && !m_listed.contains(folder)) {
    std::erase_if(m_listed, [&](const auto& listed) { return now - listed.second >= warm_time; });
    // Still full of warm folders: the new one is simply not remembered.
    if (m_listed.size() >= most_folders) return;
  }
  m_listed[folder] = now;
}

bool RecentFolders::is_warm(FileKey folder, SteadyTime now) const {
  std::lock_guard lock(m_mutex);
  const auto found = m_listed.find(folder);
  return found != m_listed.end() && now - found->second < warm_time;
}

}  // namespace yeru::lan_share
