#include "core/stored_file.hpp"

#include "core/io_error.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace yeru {

namespace {

// Closes a descriptor once, when the scope ends.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : m_fd(fd) {}
  ~FileDescriptor() { close(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return m_fd; }
  int close() {
    if (m_fd < 0) return 0;
    const int result = ::close(m_fd);
    m_fd = -1;
    return result;
  }

 private:
  int m_fd;
};

Status write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return Error{last_os_error_text()};
    }
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  return ok_status();
}

Status write_temporary(int fd, std::string_view content, mode_t mode) {
  if (auto written = write_all(fd, content); !written) return written;
  if (::fchmod(fd, mode) != 0) return Error{last_os_error_text()};
  if (::fsync(fd) != 0) return Error{last_os_error_text()};
  return ok_status();
}

}  // namespace

Result<std::string> read_regular_file(const std::filesystem::path& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.get() < 0) return Error{last_os_error_text()};
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return Error{last_os_error_text()};
  if (!S_ISREG(status.st_mode)) return Error{os_error_text(S_ISDIR(status.st_mode) ? EISDIR : EINVAL)};
  std::string content;
  content.reserve(static_cast<std::size_t>(status.st_size));
  std::vector<char> chunk(64 * 1024);
  for (;;) {
    const ssize_t got = ::read(file.get(), chunk.data(), chunk.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return Error{last_os_error_text()};
    }
    if (got == 0) break;
    content.append(chunk.data(), static_cast<std::size_t>(got));
  }
  return content;
}

Status write_file_atomically(const std::filesystem::path& path, std::string_view content, mode_t mode) {
  const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return Error{os_error_text(error)};

  // mkostemp creates the name exclusively with mode 0600: nobody can plant a link there.
  std::string temporary = (folder / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
  FileDescriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
  if (file.get() < 0) return Error{last_os_error_text()};

  Status written = write_temporary(file.get(), content, mode);
  if (written && file.close() != 0) written = Error{last_os_error_text()};
  if (written && ::rename(temporary.c_str(), path.c_str()) != 0) written = Error{last_os_error_text()};
  if (!written) {
    ::unlink(temporary.c_str());
    return written;
  }
  // The rename itself reaches the disk only with the folder's entry.
  FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() >= 0) (void)::fsync(directory.get());
  return ok_status();
}

}  // namespace yeru
