#include "workspace/file_access.hpp"

#include "core/file_descriptor.hpp"
#include "core/in_place_write.hpp"
#include "core/io_error.hpp"
#include "core/text_format.hpp"
#include "core/utf8.hpp"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace yeru::workspace {

namespace {

template <class Container>
Result<Container> read_regular_file(std::string_view path) {
  if (contains_nul(path)) return path_error(path, nul_path_reason);
  const std::string name(path);
  // O_NONBLOCK: opening a FIFO must not wait for a writer. Regular files ignore the flag.
  FileDescriptor file(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) return path_os_error(path, errno);
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return path_os_error(path, errno);
  if (S_ISDIR(status.st_mode)) return path_os_error(path, EISDIR);
  if (!S_ISREG(status.st_mode)) return path_error(path, not_regular_file_text);

  Container content;
  if (const int error = read_to_end(file.get(), static_cast<std::size_t>(status.st_size), content); error != 0) {
    return path_os_error(path, error);
  }
  return content;
}

}  // namespace

bool contains_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

Error path_error(std::string_view path, std::string_view reason) { return Error{format_text("{}: {}", path, reason)}; }

Error path_os_error(std::string_view path, int error_number) { return path_error(path, os_error_text(error_number)); }

Result<std::string> read_file_text(std::string_view path) { return read_regular_file<std::string>(path); }

Result<Bytes> read_file_bytes(std::string_view path) { return read_regular_file<Bytes>(path); }

Result<std::string> read_utf8_file(std::string_view path) {
  auto content = read_file_text(path);
  if (!content) return content;
  if (!is_valid_utf8(*content)) return path_error(path, invalid_utf8_reason);
  return content;
}

Status write_file(std::string_view path, std::string_view bytes) {
  if (contains_nul(path)) return path_error(path, nul_path_reason);
  // A note saved through a link updates the note it points to, as editors do.
  if (auto written = write_in_place(std::filesystem::path(path), bytes, LastLink::follow); !written) {
    return path_error(path, written.error());
  }
  return ok_status();
}

}  // namespace yeru::workspace
