#include "tool_runtime/detail/zip_directory.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

namespace yeru::tool_runtime::detail {

namespace {

// Where and how libarchive's seekable zip reader looks (archive_read_support_format_zip.c):
// the end record is the last "PK\5\6" in the file's last 16 KiB (never at that window's first
// byte), preceded by a Zip64 locator when there is one; the directory walk starts at the first
// signature found from the recorded start and goes record by record until an end record.
constexpr std::size_t end_search_bytes = 16 * 1024;
constexpr std::size_t end_record_bytes = 22;
constexpr std::size_t locator_bytes = 20;
constexpr std::size_t zip64_end_min_bytes = 56;
constexpr std::size_t record_fixed_bytes = 46;

constexpr std::string_view record_signature{"PK\1\2", 4};
constexpr std::string_view end_signature{"PK\5\6", 4};
constexpr std::string_view zip64_end_signature{"PK\6\6", 4};
constexpr std::string_view locator_signature{"PK\6\7", 4};

std::uint64_t le(const unsigned char* bytes, int size) {
  std::uint64_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = value << 8 | bytes[i];
  return value;
}

bool starts_with(const unsigned char* bytes, std::string_view signature) {
  return std::memcmp(bytes, signature.data(), signature.size()) == 0;
}

// Reads `size` bytes at `offset`; fewer at the end of the file or on an error.
std::vector<unsigned char> read_at(int fd, std::uint64_t offset, std::size_t size) {
  std::vector<unsigned char> bytes(size);
  std::size_t filled = 0;
  while (filled < size) {
    const ssize_t got = ::pread(fd, bytes.data() + filled, size - filled, static_cast<off_t>(offset + filled));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

struct Directory {
  std::uint64_t start;
  std::uint64_t declared;  // the total the end record gives
};

std::optional<Directory> zip64_directory(int fd, const unsigned char* locator) {
  if (le(locator + 4, 4) != 0 || le(locator + 16, 4) != 1) return std::nullopt;
  const auto record = read_at(fd, le(locator + 8, 8), zip64_end_min_bytes);
  if (record.size() < zip64_end_min_bytes || !starts_with(record.data(), zip64_end_signature)) return std::nullopt;
  const std::uint64_t size = le(record.data() + 4, 8) + 12;
  if (size < zip64_end_min_bytes || size > end_search_bytes) return std::nullopt;
  if (le(record.data() + 16, 4) != 0 || le(record.data() + 20, 4) != 0) return std::nullopt;
  if (le(record.data() + 24, 8) != le(record.data() + 32, 8)) return std::nullopt;
  return Directory{le(record.data() + 48, 8), le(record.data() + 32, 8)};
}

std::optional<Directory> find_directory(int fd, std::uint64_t file_size) {
  const std::size_t window = static_cast<std::size_t>(std::min<std::uint64_t>(end_search_bytes, file_size));
  if (window < end_record_bytes) return std::nullopt;
  const std::uint64_t window_start = file_size - window;
  const auto tail = read_at(fd, window_start, window);
  if (tail.size() != window) return std::nullopt;
  for (std::size_t i = window - end_record_bytes; i > 0; --i) {
    const unsigned char* end = tail.data() + i;
    if (!starts_with(end, end_signature)) continue;
    std::optional<Directory> found;
    const std::uint64_t end_at = window_start + i;
    const std::uint64_t size = le(end + 12, 4);
    const bool plain = le(end + 4, 2) == 0 && le(end + 6, 2) == 0 && le(end + 10, 2) == le(end + 8, 2) &&
                       le(end + 16, 4) + size <= end_at;
    if (plain) found = Directory{end_at - size, le(end + 10, 2)};
    if (i >= locator_bytes && starts_with(end - locator_bytes, locator_signature)) {
      if (auto zip64 = zip64_directory(fd, end - locator_bytes)) found = zip64;
    }
    return found;
  }
  return std::nullopt;
}

// Reads the file forward through a window of its own.
class ForwardReader {
 public:
  ForwardReader(int fd, std::uint64_t offset) : m_fd(fd), m_offset(offset) {}

  // At least `size` bytes from the current offset (fewer only at the end of the file).
  const unsigned char* peek(std::size_t size, std::size_t& available) {
    if (m_at + size > m_bytes.size()) {
      m_offset += m_at;
      m_bytes = read_at(m_fd, m_offset, std::max(size, window_bytes));
      m_at = 0;
    }
    available = m_bytes.size() - m_at;
    return m_bytes.data() + m_at;
  }
  void skip(std::uint64_t size) {
    if (m_at + size <= m_bytes.size()) {
      m_at += static_cast<std::size_t>(size);
      return;
    }
    m_offset += m_at + size;
    m_bytes.clear();
    m_at = 0;
  }

 private:
  static constexpr std::size_t window_bytes = 64 * 1024;
  int m_fd;
  std::uint64_t m_offset;
  std::vector<unsigned char> m_bytes;
  std::size_t m_at = 0;
};

// Moves to the first record or end signature, as the reader does before its walk.
bool seek_first_signature(ForwardReader& reader) {
  for (;;) {
    std::size_t available = 0;
    const unsigned char* bytes = reader.peek(4, available);
    if (available < 4) return false;
    for (std::size_t i = 0; i + 4 <= available; ++i) {
      if (starts_with(bytes + i, record_signature) || starts_with(bytes + i, end_signature) ||
          starts_with(bytes + i, zip64_end_signature)) {
        reader.skip(i);
        return true;
      }
    }
    reader.skip(available - 3);
  }
}

std::uint64_t walk_records(int fd, std::uint64_t start, std::uint64_t cap) {
  ForwardReader reader(fd, start);
  if (!seek_first_signature(reader)) return 0;
  std::uint64_t records = 0;
  while (records <= cap) {
    std::size_t available = 0;
    const unsigned char* record = reader.peek(record_fixed_bytes, available);
    // An end record closes the walk; anything else that is not a record makes the reader
    // give up there.
    if (available < record_fixed_bytes || !starts_with(record, record_signature)) break;
    ++records;
    reader.skip(record_fixed_bytes + le(record + 28, 2) + le(record + 30, 2) + le(record + 32, 2));
  }
  return records;
}

}  // namespace

std::uint64_t zip_directory_entries(int fd, std::uint64_t cap) {
  struct stat status {};
  if (::fstat(fd, &status) != 0 || status.st_size <= 0) return 0;
  const auto directory = find_directory(fd, static_cast<std::uint64_t>(status.st_size));
  if (!directory) return 0;
  if (directory->declared > cap) return cap + 1;
  return std::max(directory->declared, walk_records(fd, directory->start, cap));
}

}  // namespace yeru::tool_runtime::detail
