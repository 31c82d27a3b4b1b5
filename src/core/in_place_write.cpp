#include "core/in_place_write.hpp"

#include "core/io_error.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace yeru {

namespace {

Error os_error(int error_number) { return Error{os_error_text(error_number)}; }
Error last_error() { return Error{last_os_error_text()}; }

Status require_regular(const struct stat& status) {
  if (S_ISDIR(status.st_mode)) return os_error(EISDIR);
  if (!S_ISREG(status.st_mode)) return Error{std::string(not_regular_file_text)};
  return ok_status();
}

// Every byte from `offset` on, in as few calls as the system allows.
int write_all_at(int fd, std::string_view bytes, off_t offset) {
  while (!bytes.empty()) {
    const ssize_t put = ::pwrite(fd, bytes.data(), bytes.size(), offset);
    if (put < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (put == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(put));
    offset += put;
  }
  return 0;
}

// How the blocks of a growing save were made sure of before the old text is touched.
enum class Reserved { by_fallocate, by_writing_the_tail };

// Reserves the blocks the new length needs without changing the file's size, so that a
// full disk (or quota) refuses the save before any old byte is overwritten. Where the file
// system cannot reserve blocks (ext2, ext3, NFSv3, many FUSE mounts), the new text's part
// beyond the old end is written first, and the file cut back to its old length if that
// fails: the rest of the save then only overwrites blocks the old text already has.
Result<Reserved> reserve_blocks(int fd, off_t old_length, std::string_view bytes) {
  const auto new_length = static_cast<off_t>(bytes.size());
  if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, new_length) == 0) return Reserved::by_fallocate;
  if (errno != EOPNOTSUPP && errno != ENOSYS) return last_error();
  const std::string_view tail = bytes.substr(static_cast<std::size_t>(old_length));
  if (const int error = write_all_at(fd, tail, old_length); error != 0) {
    // Cut back to where it was, the file holds the old text whole, and the blocks the
    // written part took are free again.
    (void)::ftruncate(fd, old_length);
    return os_error(error);
  }
  return Reserved::by_writing_the_tail;
}

// Refuses what is not a regular file before it is opened at all (a device's open may act).
Status check_existing(const std::filesystem::path& path, LastLink last_link) {
  struct stat status {};
  const int found = last_link == LastLink::follow ? ::stat(path.c_str(), &status) : ::lstat(path.c_str(), &status);
  if (found != 0) return errno == ENOENT ? ok_status() : last_error();
  if (last_link == LastLink::refuse && S_ISLNK(status.st_mode)) return os_error(ELOOP);
  return require_regular(status);
}

// The folder entry of a file just created reaches the disk only with its folder.
void flush_folder_of(const std::filesystem::path& path) {
  const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory) (void)::fsync(directory.get());
}

}  // namespace

Status write_in_place(const FileDescriptor& file, std::string_view bytes) {
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return last_error();
  TRY(require_regular(status));
  // pwrite on a descriptor in append mode would add the text after the old one.
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags < 0) return last_error();
  if ((flags & O_APPEND) != 0) return os_error(EINVAL);

  const auto new_length = static_cast<off_t>(bytes.size());
  std::string_view from_start = bytes;
  if (new_length > status.st_size) {
    const Reserved reserved = TRY(reserve_blocks(file.get(), status.st_size, bytes));
    // The part past the old end is in place already.
    if (reserved == Reserved::by_writing_the_tail) from_start = bytes.substr(0, static_cast<std::size_t>(status.st_size));
  }
  if (const int error = write_all_at(file.get(), from_start, 0); error != 0) return os_error(error);
  // Cut only after the new text is in place: cutting first would leave the old text short.
  if (new_length < status.st_size && ::ftruncate(file.get(), new_length) != 0) return last_error();
  if (::fdatasync(file.get()) != 0) return last_error();
  return ok_status();
}

Status write_in_place(const std::filesystem::path& path, std::string_view bytes, LastLink last_link) {
  TRY(check_existing(path, last_link));
  // O_NONBLOCK: a FIFO put in place since the check fails at once (ENXIO) without a reader,
  // and is refused by the descriptor check with one. No O_TRUNC, ever.
  int flags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  if (last_link == LastLink::refuse) flags |= O_NOFOLLOW;
  FileDescriptor file(::open(path.c_str(), flags));
  bool created = false;
  if (!file && errno == ENOENT) {
    file.reset(::open(path.c_str(), flags | O_CREAT, 0666));
    created = file.valid();
  }
  if (!file) return last_error();
  TRY(write_in_place(file, bytes));
  // Some file systems report a failed write only when the file is closed.
  if (const int error = file.close(); error != 0) return os_error(error);
  if (created) flush_folder_of(path);
  return ok_status();
}

}  // namespace yeru
