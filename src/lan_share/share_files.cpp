#include "lan_share/share_files.hpp"

#include "core/clock.hpp"
#include "core/io_error.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace yeru::lan_share {

namespace {

Error os_error(int error_number) { return Error{os_error_text(error_number)}; }
Error last_error() { return Error{last_os_error_text()}; }

// Writes every byte at `offset` onwards; a write the system interrupts or shortens goes on.
Status write_all_at(int fd, std::string_view bytes, off_t offset) {
  while (!bytes.empty()) {
    const ssize_t put = ::pwrite(fd, bytes.data(), bytes.size(), offset);
    if (put < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (put == 0) return os_error(EIO);  // no progress: never loop forever
    bytes.remove_prefix(static_cast<std::size_t>(put));
    offset += put;
  }
  return ok_status();
}

// The descriptor must be a regular file before any byte goes to it.
Status require_regular(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return last_error();
  if (S_ISDIR(status.st_mode)) return os_error(EISDIR);
  if (!S_ISREG(status.st_mode)) return Error{std::string(not_regular_file_text)};
  return ok_status();
}

}  // namespace

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    reset();
    m_fd = other.release();
  }
  return *this;
}

int FileHandle::release() { return std::exchange(m_fd, -1); }

void FileHandle::reset() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

Status FileHandle::close() {
  const int fd = release();
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return last_error();
  return ok_status();
}

std::uint64_t modified_ms(const struct stat& status) { return unix_ms(status.st_mtim); }

Result<OpenedEntry> open_entry(const std::filesystem::path& path) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer. Regular files ignore it.
  OpenedEntry entry;
  entry.file = FileHandle(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  if (entry.file.get() < 0) return last_error();
  if (::fstat(entry.file.get(), &entry.status) != 0) return last_error();
  return entry;
}

Result<std::string> read_whole(const FileHandle& file, std::uint64_t size_hint) {
  std::string content;
  // The size is a hint only: the file may grow or shrink while it is read.
  std::size_t capacity = static_cast<std::size_t>(size_hint) + 1;
  content.resize(capacity);
  std::size_t filled = 0;
  for (;;) {
    if (filled == capacity) {
      capacity = capacity * 2 + 4096;
      content.resize(capacity);
    }
    const ssize_t got = ::read(file.get(), content.data() + filled, capacity - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  content.resize(filled);
  return content;
}

Result<struct stat> status_of(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return last_error();
  return status;
}

Status write_in_place(const std::filesystem::path& path, std::string_view bytes) {
  // No O_TRUNC: the old content stays until the new bytes are over it, so a crash between
  // the open and the write cannot leave the note empty. O_NONBLOCK: a FIFO without a reader
  // fails at once instead of waiting for one.
  FileHandle file(::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666));
  if (file.get() < 0) return last_error();
  if (auto regular = require_regular(file.get()); !regular) return regular;
  if (auto written = write_all_at(file.get(), bytes, 0); !written) return written;
  if (::ftruncate(file.get(), static_cast<off_t>(bytes.size())) != 0) return last_error();
  if (::fdatasync(file.get()) != 0) return last_error();
  return file.close();
}

Result<CreateOutcome> create_exclusive(const std::filesystem::path& path, std::string_view bytes) {
  FileHandle file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666));
  if (file.get() < 0) {
    if (errno == EEXIST) return CreateOutcome::name_taken;
    return last_error();
  }
  Status stored = write_all_at(file.get(), bytes, 0);
  if (stored && ::fdatasync(file.get()) != 0) stored = last_error();
  if (stored) stored = file.close();
  if (!stored) {
    // The name is ours (it was created exclusively): a broken copy is not left behind.
    ::unlink(path.c_str());
    return std::move(stored).take_error();
  }
  return CreateOutcome::created;
}

}  // namespace yeru::lan_share
