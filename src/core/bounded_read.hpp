#pragma once
// Whole-file reads that end whatever the file does. Files in /proc and /sys report a size of 0
// and some of them never end (/proc/self/pagemap yields gigabytes); a workspace cloned from
// elsewhere can hold a link to any of them. So a read takes at most the size the file
// reported when it was opened plus a margin (a note that grows while it is read still reads
// whole), and never more than the caller's cap; a file that goes on past either, or reports
// more than the cap, answers EFBIG and is treated as unreadable. Every whole-file read of a
// workspace file goes through here. The functions answer errno values (0 on success), so each
// caller words the failure its own way.

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace yeru {

// How far past its reported size a file may be read.
inline constexpr std::size_t read_growth_margin = std::size_t{1} << 20;

// What a read may take past the limit to see that the file goes on.
inline constexpr std::size_t overrun_probe = 4096;

// Answered, instead of an errno value, for a FIFO, device or socket: such a file is never read.
inline constexpr int not_a_regular_file = -1;

// The most a read of a file that reported `reported_size` bytes may take, cap included.
inline std::size_t read_limit(std::uint64_t reported_size, std::size_t cap) {
  if (reported_size >= cap) return cap;
  return static_cast<std::size_t>(std::min<std::uint64_t>(reported_size + read_growth_margin, cap));
}

// Reads from the current offset to the end into the front of `buffer`, which grows as needed
// and is never shrunk (a caller reading many files keeps one buffer, whose bytes past `length`
// are left as they were); `length` is the count read.
template <class Container>
int read_bounded(int fd, std::uint64_t reported_size, std::size_t cap, Container& buffer, std::size_t& length) {
  length = 0;
  if (reported_size > cap) return EFBIG;
  const std::size_t limit = read_limit(reported_size, cap);
  const auto reported = static_cast<std::size_t>(reported_size);
  try {
    for (;;) {
      // One byte beyond the reported size, so that a file that did not grow ends in one read,
      // and a page beyond the limit, to see that it is passed (in whole pages: some /proc
      // files refuse reads of odd lengths).
      const std::size_t first = reported != 0 ? reported + 1 : overrun_probe;
      const std::size_t wanted = std::min(length == 0 ? first : std::max(first, length + 65536), limit + overrun_probe);
      if (buffer.size() < wanted) buffer.resize(wanted);
      const std::size_t room = std::min(buffer.size(), limit + overrun_probe) - length;
      const ssize_t got = ::read(fd, buffer.data() + length, room);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return errno;
      if (got == 0) return 0;
      length += static_cast<std::size_t>(got);
      if (length > limit) return EFBIG;
      const bool short_read = static_cast<std::size_t>(got) < room;
      // A file on a disk reads short only at its end; /proc and /sys files (which report 0,
      // or a page) read short all the time, so they are read until a read answers nothing.
      if (reported != 0 && length >= reported && short_read) return 0;
    }
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
}

// The same read into a container that ends up holding exactly the content.
template <class Container>
int read_bounded(int fd, std::uint64_t reported_size, std::size_t cap, Container& out) {
  std::size_t length = 0;
  const int error = read_bounded(fd, reported_size, cap, out, length);
  if (error != 0) {
    out.clear();
    return error;
  }
  out.resize(length);
  return 0;
}

// Opens `path` (relative to `dir_fd`, or absolute) for reading without waiting: a FIFO is
// opened without a writer and a device without taking it as the controlling terminal. The
// descriptor, or -1 with errno set.
inline int open_for_whole_read(int dir_fd, const char* path) {
  return ::openat(dir_fd, path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

// The status of a descriptor about to be read whole: 0 for a regular file, EISDIR for a
// folder, not_a_regular_file for anything else, or the errno of fstat.
inline int check_regular_file(int fd, struct stat& status) {
  if (::fstat(fd, &status) != 0) return errno;
  if (S_ISDIR(status.st_mode)) return EISDIR;
  if (!S_ISREG(status.st_mode)) return not_a_regular_file;
  return 0;
}

}  // namespace yeru
