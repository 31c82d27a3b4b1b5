/*
 * Appends stamped entries and reads logs back. The writer opens and closes the file for each
 * entry, so no handle is kept between calls.
 */
#include "shell/diagnostics/diagnostics_log.hpp"

#include "core/text_format.hpp"
#include "core/utf8.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace yeru::shell {

void append_log_entry(const std::filesystem::path& file, std::int64_t unix_ms, std::string_view text) {
  struct stat info {};
  // The size is looked at before the append: a log of exactly 262144 bytes is kept and grows past
  // the limit by this entry.
  if (::lstat(file.c_str(), &info) == 0 && static_cast<std::uint64_t>(info.st_size) > log_size_limit) {
    (void)::unlink(file.c_str());
  }
  // O_NOFOLLOW makes the open fail when the log's name is a symbolic link, and the entry is then
  // dropped.
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string entry = format_text("\n[unixtime {}] {}\n", unix_ms < 0 ? 0 : unix_ms / 1000, to_valid_utf8(text));
  // Write failures are ignored: a log never stops the work it records.
  (void)!::write(fd, entry.data(), entry.size());
  ::close(fd);
}

std::string read_log_lossily(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return to_valid_utf8(text.str());
}

std::string tail_chars(std::string_view text, std::size_t count) {
  std::size_t at = text.size();
  std::size_t seen = 0;
  while (at > 0) {
    // Continuation bytes (10xxxxxx) belong to the character that starts before them.
    std::size_t start = at - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    // For "aé😀" and a count of 2, `at` goes from 7 to 3 to 1, and "é😀" is returned.
    if (seen == count) break;
    ++seen;
    at = start;
  }
  return std::string(text.substr(at));
}

}  // namespace yeru::shell
