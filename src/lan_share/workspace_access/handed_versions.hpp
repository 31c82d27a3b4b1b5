#pragma once
// The versions of files the share has given devices. A browser writes back with the time it
// was given in whole milliseconds (`expectedMtime`), and a file can change more than once
// within one: a host save right after a read keeps the millisecond. So the share remembers
// which exact version each time it gave stood for, per device and file, and a write is
// checked against that version, never against the time alone. A time that stands for no
// version (never given, forgotten, or given for two versions) is a version the browser did
// not read: its write goes to a conflict copy.
//
// An exact version is what the file's status tells apart: the nanosecond times of the last
// write and of the last change, the size and the file's identity. Since Linux 6.13, ext4,
// xfs, btrfs and tmpfs stamp a change made after a look at the file with a time of its own,
// so a save right after a read is told apart even when it keeps the size and the millisecond;
// on older kernels two saves of one size within a clock tick still look alike.

#include "lan_share/workspace_access/file_gate.hpp"

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace yeru::lan_share {

struct ExactVersion {
  FileKey file;
  std::int64_t modified_s = 0;
  long modified_ns = 0;
  std::int64_t changed_s = 0;
  long changed_ns = 0;
  std::int64_t size = 0;

  static ExactVersion of(const struct stat& status);
  bool operator==(const ExactVersion&) const = default;
};

class HandedOutVersions {
 public:
  // The most versions kept: the oldest are forgotten first.
  explicit HandedOutVersions(std::size_t capacity = 4096) : m_capacity(capacity) {}

  // `device_id` was given the file in `status` with its time in milliseconds. Any thread.
  void remember(const std::string& device_id, const struct stat& status);

  // Whether the version the device was given with `given_ms` is exactly the file's
  // `current` one. Any thread.
  bool is_current(const std::string& device_id, std::uint64_t given_ms, const struct stat& current) const;

 private:
  struct Key {
    std::string device_id;
    FileKey file;
    std::uint64_t modified_ms = 0;
    auto operator<=>(const Key&) const = default;
  };

  const std::size_t m_capacity;
  mutable std::mutex m_mutex;
  // None when two versions were given with one time: it no longer says which was read.
  std::map<Key, std::optional<ExactVersion>> m_versions;
  std::deque<Key> m_order;  // oldest first
};

}  // namespace yeru::lan_share
