#include "lan_share/workspace_access/share_files.hpp"

#include "core/bounded_read.hpp"
#include "core/clock.hpp"
#include "core/in_place_write.hpp"
#include "core/io_error.hpp"
#include "workspace/file_access.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace yeru::lan_share {

namespace {

Error os_error(int error_number) { return Error{os_error_text(error_number)}; }
Error last_error() { return Error{last_os_error_text()}; }

// The descriptor must be a regular file before any byte goes to it.
Status require_regular(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return last_error();
  if (S_ISDIR(status.st_mode)) return os_error(EISDIR);
  if (!S_ISREG(status.st_mode)) return Error{std::string(not_regular_file_text)};
  return ok_status();
}

Status write_bytes(int fd, std::string_view bytes) {
  if (const int error = write_all(fd, bytes); error != 0) return os_error(error);
  return ok_status();
}

// Flushes the file's bytes to disk and closes it: some file systems report a failed write
// only at either step.
Status sync_and_close(FileDescriptor& file) {
  if (::fdatasync(file.get()) != 0) return last_error();
  if (const int error = file.close(); error != 0) return os_error(error);
  return ok_status();
}

}  // namespace

std::uint64_t modified_ms(const struct stat& status) { return unix_ms(status.st_mtim); }

Result<OpenedEntry> open_entry(const std::filesystem::path& path) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer. Regular files ignore it.
  OpenedEntry entry;
  entry.file = FileDescriptor(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  if (!entry.file) return last_error();
  if (::fstat(entry.file.get(), &entry.status) != 0) return last_error();
  return entry;
}

Result<std::string> read_whole(const FileDescriptor& file, std::uint64_t size_hint) {
  std::string content;
  // Bounded as every whole read of a workspace file is: a link into /proc never ends.
  if (const int error = read_bounded(file.get(), size_hint, workspace::workspace_file_cap, content); error != 0) {
    return os_error(error);
  }
  return content;
}

Result<struct stat> status_of(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return last_error();
  return status;
}

Result<WritableFile> open_for_writing(const FileDescriptor& folder, const std::string& name) {
  // No O_TRUNC: the old content stays until the new bytes are over it. O_NONBLOCK: a FIFO
  // without a reader fails at once instead of waiting for one.
  constexpr int flags = O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
  WritableFile opened;
  opened.file = FileDescriptor(::openat(folder.get(), name.c_str(), flags));
  if (!opened.file && errno == ENOENT) {
    opened.file = FileDescriptor(::openat(folder.get(), name.c_str(), flags | O_CREAT | O_EXCL, 0666));
    opened.created = static_cast<bool>(opened.file);
  }
  if (!opened.file) return last_error();
  TRY(require_regular(opened.file.get()));
  if (::fstat(opened.file.get(), &opened.status) != 0) return last_error();
  return opened;
}

Result<struct stat> write_in_place(FileDescriptor& file, std::string_view bytes) {
  // The program's one note writer: never cut first, blocks reserved before the note grows,
  // flushed before it answers. The close reports what a late write-back error says.
  TRY(yeru::write_in_place(file, bytes));
  struct stat written {};
  if (::fstat(file.get(), &written) != 0) return last_error();
  if (const int error = file.close(); error != 0) return os_error(error);
  return written;
}

Result<CreateOutcome> create_exclusive(const FileDescriptor& folder, const std::string& name, std::string_view bytes) {
  FileDescriptor file(
      ::openat(folder.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666));
  if (!file) {
    if (errno == EEXIST) return CreateOutcome::name_taken;
    return last_error();
  }
  Status stored = write_bytes(file.get(), bytes);
  if (stored) stored = sync_and_close(file);
  // The name is ours (it was created exclusively): a broken copy is not left behind.
  if (!stored) ::unlinkat(folder.get(), name.c_str(), 0);
  TRY(std::move(stored));
  return CreateOutcome::created;
}

}  // namespace yeru::lan_share
