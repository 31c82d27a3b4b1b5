#pragma once
// The status of many names beside one open folder at once. Listing a folder or rechecking a
// kept answer costs one status query per entry, and on a virtual machine each system call's
// entry and exit costs more than the lookup itself; so a connection's thread hands the whole
// batch to the kernel through an io_uring of its own (the kernel's workers run the lookups)
// and waits once. Where io_uring cannot be had (an older kernel, a sandbox that forbids it),
// or off the connections' threads, one fstatat each.

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <span>

namespace yeru::lan_share {

// What a listing shows of an entry and how it is known again; links are not followed.
struct EntryStatus {
  int error = 0;  // 0, or the errno of a failed query
  mode_t mode = 0;
  dev_t device = 0;
  ino_t inode = 0;
  timespec mtime{};
  std::uint64_t size = 0;
};

enum class StatusWay {
  batched,   // through this thread's io_uring when it can be had
  one_each,  // one fstatat per name
};

// Fills out[i] with the status of names[i] (NUL-terminated names inside the open folder).
// Blocking, like the fstatat calls it stands for.
void status_beside(int folder_fd, std::span<const char* const> names, std::span<EntryStatus> out, StatusWay way);

}  // namespace yeru::lan_share
