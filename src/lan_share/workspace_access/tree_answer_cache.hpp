#pragma once
// Tree answers kept while the kernel reports no change in their folder. Listing a folder
// costs a status query per entry; a browser asks for the same folder again and again, and
// between two changes the answer is the same bytes. Each kept folder is watched with inotify
// and the watch's events are read before any kept answer is handed out, so a change that
// finished before a request arrived is always seen: the kernel queues the event inside the
// system call that made the change.
//
// What such a watch does not report is rechecked by the caller before a kept answer goes
// out (tree_listing.hpp): every listed entry's status, so a write through a name in another
// folder (a hard link made before or after the listing), a mount over an entry and a
// subfolder's own time are all seen. What no status shows either (bytes written through a
// shared mapping into pages already written, a file system changed by another machine that
// has not told this one yet) is seen once the answer is keep_time old.

#include "core/file_descriptor.hpp"
#include "lan_share/share_clock.hpp"
#include "lan_share/workspace_access/file_gate.hpp"
#include "lan_share/workspace_access/tree_listing.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace yeru::lan_share {

struct KeptTreeAnswer {
  std::string text;                      // the answer's body
  std::vector<RecheckedEntry> rechecked;  // every entry, read again before it is handed out
};

class TreeAnswerCache {
 public:
  // The longest an answer is kept, the most answers kept and their most bytes, and the most
  // folders watched at once. A folder stays watched after its answer has gone: adding and
  // removing a watch each walks the folder's entries in the kernel, and a browser going
  // through more folders than answers are kept would pay both for every listing.
  static constexpr std::chrono::seconds keep_time{2};
  static constexpr std::size_t most_answers = 64;
  static constexpr std::size_t most_bytes = 8 * 1024 * 1024;
  static constexpr std::size_t most_folders = 512;

  // A folder's watch, and the changes it had seen when the listing began.
  struct Watch {
    int descriptor = -1;
    std::uint64_t changes = 0;
  };

  // Watches the open folder (`folder` is its key); to be called before it is listed, so that
  // a change made while it is listed is reported. A folder watched already keeps its watch.
  // Nothing when it cannot be watched (no inotify, too many watches): the answer is then
  // simply not kept. Any thread.
  std::optional<Watch> watch(int folder_fd, FileKey folder, SteadyTime now);

  // Keeps the answer of a listing begun after `watch`; it is found only if the folder has
  // not changed since the watch was taken. Any thread.
  void keep(const Watch& watch, FileKey folder, std::string prefix, std::shared_ptr<const KeptTreeAnswer> answer,
            SteadyTime now);

  // The answer kept for the folder under this prefix, if no change was reported since it was
  // listed and it is younger than keep_time. Any thread.
  std::shared_ptr<const KeptTreeAnswer> find(FileKey folder, std::string_view prefix, SteadyTime now);

 private:
  struct Watched {
    FileKey folder;
    std::uint64_t changes = 0;  // events seen on the folder
    SteadyTime last_use;
  };
  struct Kept {
    int watch = -1;
    std::uint64_t changes = 0;  // the watch's count when the listing began
    SteadyTime listed_at;
    std::shared_ptr<const KeptTreeAnswer> answer;
  };

  using KeptMap = std::map<std::pair<FileKey, std::string>, Kept>;  // by folder and prefix

  // Counts the events queued so far on their folders. m_mutex held.
  void read_changes();
  // Drops a kept answer. m_mutex held.
  void forget(KeptMap::iterator kept);
  // Drops a watch's record (the kernel's watch is gone or being removed). m_mutex held.
  void forget_watch(std::map<int, Watched>::iterator watched);
  // Stops watching the least recently used folder other than `keep`. m_mutex held.
  void forget_oldest_watch(int keep);

  std::mutex m_mutex;
  FileDescriptor m_inotify;
  std::map<int, Watched> m_watched;   // by watch descriptor
  std::map<FileKey, int> m_watch_of;  // the watch descriptor of each watched folder
  KeptMap m_kept;
  std::size_t m_kept_bytes = 0;  // of the kept answers' texts
};

}  // namespace yeru::lan_share
