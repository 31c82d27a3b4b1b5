#include "platform/private_temp_dir.hpp"

#include "core/file_descriptor.hpp"
#include "core/io_error.hpp"
#include "core/text_format.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace yeru::platform {

namespace {

constexpr mode_t private_mode = 0700;

bool usable_runtime_dir(const std::string& dir, uid_t uid) {
  if (dir.empty() || dir.front() != '/') return false;  // relative values are to be ignored
  struct stat status {};
  return ::stat(dir.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == uid;
}

Error folder_error(const std::string& path, const std::string& reason) {
  return Error{format_text("{}: {}", path, reason)};
}

}  // namespace

TempDirSources current_temp_dir_sources() {
  TempDirSources sources;
  if (const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR")) sources.runtime_dir = runtime_dir;
  sources.uid = ::getuid();
  return sources;
}

std::string private_temp_dir_path(const TempDirSources& sources) {
  if (sources.runtime_dir && usable_runtime_dir(*sources.runtime_dir, sources.uid)) {
    return *sources.runtime_dir + "/yeru";
  }
  return format_text("{}/yeru-{}", sources.shared_temp, sources.uid);
}

namespace {

// Creates `name` in the folder `parent_fd` (AT_FDCWD: `path` as it stands) if needed and
// checks what stands there now through a descriptor that cannot follow a link, so a link
// planted between the mkdir and this open is refused rather than trusted.
Status ensure_private_folder(int parent_fd, const std::string& name, const std::string& path, uid_t uid) {
  if (::mkdirat(parent_fd, name.c_str(), private_mode) != 0 && errno != EEXIST) {
    return folder_error(path, last_os_error_text());
  }
  const FileDescriptor dir(::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) return folder_error(path, last_os_error_text());
  struct stat status {};
  if (::fstat(dir.get(), &status) != 0) return folder_error(path, last_os_error_text());
  if (status.st_uid != uid) return folder_error(path, "the folder belongs to another user");
  // A folder of ours with looser permissions (made by hand, or by an old version) is
  // tightened rather than refused.
  if ((status.st_mode & 07777) != private_mode && ::fchmod(dir.get(), private_mode) != 0) {
    return folder_error(path, last_os_error_text());
  }
  return ok_status();
}

}  // namespace

Result<std::string> ensure_private_temp_dir(const TempDirSources& sources) {
  const std::string path = private_temp_dir_path(sources);
  TRY(ensure_private_folder(AT_FDCWD, path, path, sources.uid));
  return path;
}

Result<std::string> ensure_private_temp_dir() { return ensure_private_temp_dir(current_temp_dir_sources()); }

Result<std::string> ensure_scratch_dir(const TempDirSources& sources) {
  const std::string parent = TRY(ensure_private_temp_dir(sources));
  const FileDescriptor parent_dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (parent_dir.get() < 0) return folder_error(parent, last_os_error_text());
  const std::string path = parent + "/" + std::string(scratch_dir_name);
  TRY(ensure_private_folder(parent_dir.get(), std::string(scratch_dir_name), path, sources.uid));
  return path;
}

Result<std::string> ensure_scratch_dir() { return ensure_scratch_dir(current_temp_dir_sources()); }

}  // namespace yeru::platform
