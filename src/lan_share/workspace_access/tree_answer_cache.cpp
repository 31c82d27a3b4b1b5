#include "lan_share/workspace_access/tree_answer_cache.hpp"

#include "core/inotify_events.hpp"

#include <limits.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string>

namespace yeru::lan_share {

namespace {

// Everything that changes what a listing shows: entries made, removed, renamed, written,
// truncated or touched, and the folder itself removed or moved.
constexpr std::uint32_t watched_events = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                         IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

}  // namespace

std::optional<TreeAnswerCache::Watch> TreeAnswerCache::watch(int folder_fd, FileKey folder, SteadyTime now) {
  std::lock_guard lock(m_mutex);
  if (!m_inotify) {
    // Out of inotify instances (or none at all): answers are not kept, and the next listing
    // asks again.
    m_inotify = FileDescriptor(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!m_inotify) return std::nullopt;
  }
  // Events read first: a folder removed since it was watched has lost its record, so its
  // device and inode, free again, never find the old watch.
  read_changes();
  if (const auto known = m_watch_of.find(folder); known != m_watch_of.end()) {
    Watched& watched = m_watched.at(known->second);
    watched.last_use = now;
    return Watch{known->second, watched.changes};
  }
  // The open descriptor's own folder, whatever has been renamed since it was opened.
  const std::string self = "/proc/self/fd/" + std::to_string(folder_fd);
  const int descriptor = ::inotify_add_watch(m_inotify.get(), self.c_str(), watched_events);
  if (descriptor < 0) return std::nullopt;
  // A new watch, or the kernel's one for this folder again (after lost events).
  Watched& watched = m_watched[descriptor];
  watched.folder = folder;
  m_watch_of[folder] = descriptor;
  watched.last_use = now;
  if (m_watched.size() > most_folders) forget_oldest_watch(descriptor);
  return Watch{descriptor, watched.changes};
}

void TreeAnswerCache::forget_watch(std::map<int, Watched>::iterator watched) {
  const auto known = m_watch_of.find(watched->second.folder);
  if (known != m_watch_of.end() && known->second == watched->first) m_watch_of.erase(known);
  m_watched.erase(watched);
}

void TreeAnswerCache::keep(const Watch& watch, FileKey folder, std::string prefix,
                           std::shared_ptr<const KeptTreeAnswer> answer, SteadyTime now) {
  const std::size_t bytes = answer->text.size();
  if (bytes > most_bytes) return;
  // Kept with the watch's count from before the listing: a change reported since, even one
  // not read yet, makes find() pass it over.
  std::lock_guard lock(m_mutex);
  std::pair key{folder, std::move(prefix)};
  if (const auto earlier = m_kept.find(key); earlier != m_kept.end()) forget(earlier);
  while (!m_kept.empty() && (m_kept.size() >= most_answers || m_kept_bytes + bytes > most_bytes)) {
    forget(std::min_element(m_kept.begin(), m_kept.end(), [](const auto& a, const auto& b) {
      return a.second.listed_at < b.second.listed_at;
    }));
  }
  m_kept_bytes += bytes;
  m_kept.emplace(std::move(key), Kept{watch.descriptor, watch.changes, now, std::move(answer)});
}

void TreeAnswerCache::forget(KeptMap::iterator kept) {
  m_kept_bytes -= kept->second.answer->text.size();
  m_kept.erase(kept);
}

std::shared_ptr<const KeptTreeAnswer> TreeAnswerCache::find(FileKey folder, std::string_view prefix,
                                                            SteadyTime now) {
  std::lock_guard lock(m_mutex);
  if (m_kept.empty()) return nullptr;
  const auto kept = m_kept.find({folder, std::string(prefix)});
  if (kept == m_kept.end()) return nullptr;
  read_changes();
  const auto watched = m_watched.find(kept->second.watch);
  if (watched == m_watched.end() || watched->second.changes != kept->second.changes ||
      now - kept->second.listed_at >= keep_time) {
    forget(kept);
    return nullptr;
  }
  watched->second.last_use = now;
  return kept->second.answer;
}

void TreeAnswerCache::read_changes() {
  if (!m_inotify) return;
  alignas(inotify_event) std::array<char, 16 * 1024> buffer;
  // What was queued when the read began is all a request needs: a read that leaves room for
  // another whole event has taken everything queued then. Reading on while a folder keeps
  // changing would never end.
  constexpr std::size_t largest_event = sizeof(inotify_event) + NAME_MAX + 1;
  for (bool more = true; more;) {
    const ssize_t filled = ::read(m_inotify.get(), buffer.data(), buffer.size());
    if (filled <= 0) return;  // nothing more queued
    const auto size = static_cast<std::size_t>(filled);
    more = size > buffer.size() - largest_event;
    visit_inotify_events(buffer.data(), size, [this](const inotify_event& event, std::string_view) {
      if (event.mask & IN_Q_OVERFLOW) {
        // Events were lost: any folder may have changed, and a removed folder's end may be
        // among them, so every folder is asked for its watch again before it is used.
        for (auto& [descriptor, watched] : m_watched) ++watched.changes;
        m_watch_of.clear();
        return true;
      }
      const auto watched = m_watched.find(event.wd);
      if (watched == m_watched.end()) return true;
      if (event.mask & IN_IGNORED) {
        // The watch is gone (its folder removed, or it was forgotten): answers kept under it
        // no longer find it.
        forget_watch(watched);
      } else {
        ++watched->second.changes;
      }
      return true;
    });
  }
}

void TreeAnswerCache::forget_oldest_watch(int keep) {
  auto oldest = m_watched.end();
  for (auto it = m_watched.begin(); it != m_watched.end(); ++it) {
    if (it->first != keep && (oldest == m_watched.end() || it->second.last_use < oldest->second.last_use)) oldest = it;
  }
  if (oldest == m_watched.end()) return;
  ::inotify_rm_watch(m_inotify.get(), oldest->first);
  forget_watch(oldest);
}

}  // namespace yeru::lan_share
