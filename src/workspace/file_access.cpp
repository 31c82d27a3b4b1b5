#include "workspace/file_access.hpp"

#include "core/bounded_read.hpp"
#include "core/file_descriptor.hpp"
#include "core/in_place_write.hpp"
#include "core/io_error.hpp"
#include "core/json_text.hpp"
#include "core/text_format.hpp"
#include "core/utf8.hpp"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace yeru::workspace {

namespace {

// The one whole read of a workspace file (core/bounded_read.hpp): regular files only, at most
// what the file reported plus a margin and never past the cap. `buffer` may be longer than
// the content when the caller reuses it; the length read is answered.
template <class Container>
Result<std::size_t> read_regular_file(std::string_view path, Container& buffer) {
  if (contains_nul(path)) return path_error(path, nul_path_reason);
  const std::string name(path);
  const FileDescriptor file(open_for_whole_read(AT_FDCWD, name.c_str()));
  if (!file) return path_os_error(path, errno);
  struct stat status {};
  if (const int error = check_regular_file(file.get(), status); error != 0) {
    return error == not_a_regular_file ? path_error(path, not_regular_file_text) : path_os_error(path, error);
  }
  std::size_t length = 0;
  if (const int error = read_bounded(file.get(), static_cast<std::uint64_t>(status.st_size), workspace_file_cap, buffer,
                                     length);
      error != 0) {
    return path_os_error(path, error);
  }
  return length;
}

template <class Container>
Result<Container> read_whole_regular_file(std::string_view path) {
  Container content;
  const std::size_t length = TRY(read_regular_file(path, content));
  content.resize(length);
  return content;
}

}  // namespace

bool contains_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

Error path_error(std::string_view path, std::string_view reason) { return Error{format_text("{}: {}", path, reason)}; }

Error path_os_error(std::string_view path, int error_number) { return path_error(path, os_error_text(error_number)); }

Status check_sent_text_size(std::string_view path, std::string_view text) {
  if (json_string_size(text) > workspace_file_cap) return path_os_error(path, EFBIG);
  return ok_status();
}

Result<std::string> read_file_text(std::string_view path) { return read_whole_regular_file<std::string>(path); }

Result<Bytes> read_file_bytes(std::string_view path) { return read_whole_regular_file<Bytes>(path); }

Result<std::size_t> read_utf8_file_into(std::string_view path, std::string& buffer) {
  const std::size_t length = TRY(read_regular_file(path, buffer));
  if (!is_valid_utf8(std::string_view(buffer.data(), length))) return path_error(path, invalid_utf8_reason);
  return length;
}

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
