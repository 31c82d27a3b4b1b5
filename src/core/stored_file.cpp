#include "core/stored_file.hpp"

#include "core/file_descriptor.hpp"
#include "core/io_error.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace yeru {

namespace {

Status write_temporary(int fd, mode_t mode, const ContentWriter& write_content) {
  if (auto written = write_content(fd); !written) return written;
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
  if (const int error = read_to_end(file.get(), static_cast<std::size_t>(status.st_size), content); error != 0) {
    return Error{os_error_text(error)};
  }
  return content;
}

Status write_file_atomically(const std::filesystem::path& path, std::string_view content, mode_t mode) {
  const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return Error{os_error_text(error)};
  return replace_file_atomically(path, mode, [content](int fd) -> Status {
    if (const int failed = write_all(fd, content); failed != 0) return Error{os_error_text(failed)};
    return ok_status();
  });
}

Status replace_file_atomically(const std::filesystem::path& path, mode_t mode, const ContentWriter& write_content) {
  const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  // mkostemp creates the name exclusively with mode 0600: nobody can plant a link there.
  std::string temporary = (folder / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
  FileDescriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
  if (file.get() < 0) return Error{last_os_error_text()};

  Status written = write_temporary(file.get(), mode, write_content);
  if (const int closed = written ? file.close() : 0; closed != 0) written = Error{os_error_text(closed)};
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
