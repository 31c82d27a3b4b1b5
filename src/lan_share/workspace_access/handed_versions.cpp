/*
 * Records which exact version each device was given for a file and millisecond time, and later
 * tells whether that version is still the current one. The map answers the lookups and the queue
 * holds the same keys in order of first insertion, both under one mutex.
 */
#include "lan_share/workspace_access/handed_versions.hpp"

#include "lan_share/workspace_access/share_files.hpp"

namespace yeru::lan_share {

ExactVersion ExactVersion::of(const struct stat& status) {
  return ExactVersion{FileKey::of(status),         status.st_mtim.tv_sec, status.st_mtim.tv_nsec,
                      status.st_ctim.tv_sec,       status.st_ctim.tv_nsec, static_cast<std::int64_t>(status.st_size)};
}

void HandedOutVersions::remember(const std::string& device_id, const struct stat& status) {
  Key key{device_id, FileKey::of(status), modified_ms(status)};
  const ExactVersion version = ExactVersion::of(status);
  std::lock_guard lock(m_mutex);
  const auto [entry, added] = m_versions.try_emplace(key, version);
  if (!added) {
    // Once emptied, the entry stays empty, since no later version equals an empty optional.
    if (entry->second != version) entry->second.reset();
    return;
  }
  m_order.push_back(std::move(key));
  if (m_order.size() > m_capacity) {
    // The map entry goes first, because the key is read from the queue's front.
    m_versions.erase(m_order.front());
    m_order.pop_front();
  }
}

bool HandedOutVersions::is_current(const std::string& device_id, std::uint64_t given_ms,
                                   const struct stat& current) const {
  std::lock_guard lock(m_mutex);
  const auto entry = m_versions.find(Key{device_id, FileKey::of(current), given_ms});
  return entry != m_versions.end() && entry->second == ExactVersion::of(current);
}

}  // namespace yeru::lan_share
