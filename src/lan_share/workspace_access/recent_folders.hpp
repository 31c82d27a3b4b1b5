#pragma once
// Small folders listed a moment ago. Their entries' names and status are then in the
// kernel's caches, so listing one again does not wait for the disk and may be done on a
// connection's thread; any other folder is listed on the blocking pool first.

#include "lan_share/share_clock.hpp"
#include "lan_share/workspace_access/file_gate.hpp"

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>

namespace yeru::lan_share {

class RecentFolders {
 public:
  // How long a listing keeps its folder warm, and the most entries a warm folder may have.
  static constexpr std::chrono::seconds warm_time{10};
  static constexpr std::size_t most_entries = 1000;
  // The most folders remembered at once: a browser's workspace of a few thousand folders
  // stays on the connections' threads (one small map node each).
  static constexpr std::size_t most_folders = 4096;

  // The folder was just listed with `entries` entries; any thread.
  void listed(FileKey folder, std::size_t entries, SteadyTime now);
  // Whether the folder was listed within warm_time with at most most_entries; any thread.
  bool is_warm(FileKey folder, SteadyTime now) const;

 private:
  mutable std::mutex m_mutex;
  std::map<FileKey, SteadyTime> m_listed;  // small folders only, by the time of their listing
};

}  // namespace yeru::lan_share
