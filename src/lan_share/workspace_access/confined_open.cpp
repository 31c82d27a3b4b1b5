/*
 * Turns a client's path into an open parent folder and a plain file name. open_write_target has
 * the path rules resolve the path, strips the canonical root from it, and lets open_folder_beneath
 * walk the remaining folders. resolved_relative_path stops before the walk and returns the text
 * alone.
 */
#include "lan_share/workspace_access/confined_open.hpp"

#include "core/io_error.hpp"
#include "lan_share/share_state.hpp"
#include "lan_share/workspace_access/path_rules.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace yeru::lan_share {

namespace fs = std::filesystem;

namespace {

ApiError missing_folder_error() { return ApiError{"目录不存在", 404}; }
ApiError outside_root_error() { return ApiError{"路径越界", 403}; }

// Works on the text alone, so both paths must be canonical already: under the root "/srv/notes",
// "/srv/notes/a/b.md" gives "a/b.md", and the root itself gives "." and hence "".
std::string relative_to_root(const ShareState& share, const fs::path& canonical) {
  const fs::path relative = canonical.lexically_relative(share.canonical_root);
  return relative == "." ? std::string() : relative.generic_string();
}

}  // namespace

Result<FileDescriptor, ApiError> open_folder_beneath(const ShareState& share, const fs::path& relative) {
  if (!share.root_folder) return api_internal_error(os_error_text(EBADF));
  // The walk replaces its descriptor at each step, so it starts from a duplicate and the share
  // keeps its own. For an empty path the duplicate is the result.
  FileDescriptor folder(::fcntl(share.root_folder.get(), F_DUPFD_CLOEXEC, 0));
  if (!folder) return api_internal_error(last_os_error_text());
  for (const auto& part : relative) {
    const std::string name = part.string();
    if (name.empty() || name == ".") continue;
    // O_NOFOLLOW would not stop "..", which is a real folder and not a link.
    if (name == "..") return outside_root_error();
    // O_NOFOLLOW: a link here fails with ELOOP instead of being followed.
    FileDescriptor next(
        ::openat(folder.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      if (errno == ENOENT) return missing_folder_error();
      // Either code means that the name exists but is not a plain folder.
      if (errno == ELOOP || errno == ENOTDIR) return outside_root_error();
      return api_internal_error(last_os_error_text());
    }
    folder = std::move(next);
  }
  return folder;
}

Result<WriteTarget, ApiError> open_write_target(const ShareState& share, std::string_view client_path) {
  const fs::path resolved = TRY(resolve_write_path(share, client_path));
  WriteTarget target;
  target.relative_path = relative_to_root(share, resolved);
  const fs::path relative(target.relative_path);
  target.name = relative.filename().string();
  // The root itself: writing to it fails as writing to any folder does.
  if (target.name.empty()) return api_internal_error(os_error_text(EISDIR));
  target.relative_folder = relative.parent_path().generic_string();
  target.folder = TRY(open_folder_beneath(share, relative.parent_path()));
  return target;
}

Result<std::string, ApiError> resolved_relative_path(const ShareState& share, std::string_view client_path) {
  return relative_to_root(share, TRY(resolve_existing_path(share, client_path)));
}

}  // namespace yeru::lan_share
