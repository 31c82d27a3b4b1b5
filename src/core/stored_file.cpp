/*
 * Reads a regular file whole under a size limit, and replaces a file by filling a temporary beside
 * it and renaming that over the target. write_file_atomically creates the folder and passes its
 * bytes as a writer callback to replace_file_atomically, which sweeps old leftovers, then creates,
 * fills, flushes, closes and renames the new file. The name pattern built there and the one
 * is_temporary_name accepts must change together, or leftovers are no longer found.
 */
#include "core/stored_file.hpp"

#include "core/ascii.hpp"
#include "core/bounded_read.hpp"
#include "core/file_descriptor.hpp"
#include "core/folder_reader.hpp"
#include "core/io_error.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <system_error>
#include <vector>

namespace yeru {

namespace {

Status write_temporary(int fd, mode_t mode, const ContentWriter& write_content) {
  if (auto written = write_content(fd); !written) return written;
  // The mode is set before fsync so that the flush covers it too; until here the file keeps
  // mkostemp's 0600.
  if (::fchmod(fd, mode) != 0) return Error{last_os_error_text()};
  if (::fsync(fd) != 0) return Error{last_os_error_text()};
  return ok_status();
}

constexpr std::string_view temporary_infix = ".tmp-";
constexpr std::size_t temporary_suffix_length = 6;  // mkostemp's XXXXXX

// ".{name}.tmp-XXXXXX" as mkostemp fills it (letters and digits); with an empty `name`,
// any non-empty name.
bool is_temporary_name(std::string_view entry, std::string_view name) {
  const std::size_t fixed = 1 + temporary_infix.size() + temporary_suffix_length;
  if (entry.size() <= fixed || entry.front() != '.') return false;
  const std::string_view suffix = entry.substr(entry.size() - temporary_suffix_length);
  for (const char c : suffix) {
    if (!is_ascii_alnum(c)) return false;
  }
  // For ".a.json.tmp-Ab12Cd" (18 characters) this is the 11 characters "a.json.tmp-", and the
  // record below becomes "a.json".
  const std::string_view rest = entry.substr(1, entry.size() - 1 - temporary_suffix_length);
  if (!rest.ends_with(temporary_infix)) return false;
  const std::string_view record = rest.substr(0, rest.size() - temporary_infix.size());
  // The whole record must match: a save of "a" leaves ".a.b.tmp-Ab12Cd" alone, since its record is
  // "a.b".
  return name.empty() ? !record.empty() : record == name;
}

// A regular file of ours that no save has touched for a while; the status is the entry's
// own, so a link is never followed.
bool is_stale_leftover(int dir_fd, const std::string& entry, std::time_t now) {
  struct stat status {};
  if (::fstatat(dir_fd, entry.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) return false;
  // Strictly older: with an age of 60, a file changed at second 1000 stays at 1060 and is stale
  // from 1061.
  return status.st_mtim.tv_sec + stale_temporary_age_seconds < now;
}

}  // namespace

std::size_t remove_stale_temporaries(const std::filesystem::path& folder, std::string_view name) {
  FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory) return 0;
  std::vector<std::string> candidates;
  // Names are only collected here and unlinked after the listing, so the folder does not change
  // under its own reader.
  list_folder_entries(directory.get(), [&](std::string_view entry, ListedKind kind) {
    if (kind != ListedKind::folder && is_temporary_name(entry, name)) candidates.emplace_back(entry);
  });
  const std::time_t now = std::time(nullptr);
  std::size_t removed = 0;
  for (const auto& entry : candidates) {
    if (is_stale_leftover(directory.get(), entry, now) && ::unlinkat(directory.get(), entry.c_str(), 0) == 0) ++removed;
  }
  return removed;
}

std::string file_too_large_text() { return os_error_text(EFBIG); }

Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
  const FileDescriptor file(open_for_whole_read(AT_FDCWD, path.c_str()));
  if (!file) return Error{last_os_error_text()};
  struct stat status {};
  // The check works on the open descriptor, so the file examined is the file read.
  // not_a_regular_file is this check's own code, reported with the system's text for EINVAL.
  if (const int error = check_regular_file(file.get(), status); error != 0) {
    return Error{os_error_text(error == not_a_regular_file ? EINVAL : error)};
  }
  std::string content;
  if (const int error = read_bounded(file.get(), static_cast<std::uint64_t>(status.st_size), max_bytes, content);
      error != 0) {
    return Error{os_error_text(error)};
  }
  return content;
}

Status write_file_atomically(const std::filesystem::path& path, std::string_view content, mode_t mode) {
  const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return Error{os_error_text(error)};
  // The callback holds only a view of the content, which is enough because it runs before this
  // call returns.
  return replace_file_atomically(path, mode, [content](int fd) -> Status {
    if (const int failed = write_all(fd, content); failed != 0) return Error{os_error_text(failed)};
    return ok_status();
  });
}

Status replace_file_atomically(const std::filesystem::path& path, mode_t mode, const ContentWriter& write_content) {
  const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  remove_stale_temporaries(folder, path.filename().string());
  // mkostemp creates the name exclusively with mode 0600: nobody can plant a link there.
  std::string temporary = (folder / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
  // mkostemp writes the letters it chose into this string, which the rename and unlink below rely
  // on.
  FileDescriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
  if (file.get() < 0) return Error{last_os_error_text()};

  Status written = write_temporary(file.get(), mode, write_content);
  // Closing can still report a write error, so it comes before the rename; after an earlier
  // failure it is skipped and that first error is kept.
  if (const int closed = written ? file.close() : 0; closed != 0) written = Error{os_error_text(closed)};
  if (written && ::rename(temporary.c_str(), path.c_str()) != 0) written = Error{last_os_error_text()};
  if (!written) {
    ::unlink(temporary.c_str());
    return written;
  }
  // The rename itself reaches the disk only with the folder's entry.
  FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The target already holds the new content, so a failed flush here does not fail the save.
  if (directory.get() >= 0) (void)::fsync(directory.get());
  return ok_status();
}

}  // namespace yeru
