#include "workspace/watch/detail/watch_arming.hpp"

#include "workspace/name_filters.hpp"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace yeru::workspace::detail {

namespace {

constexpr std::uint32_t folder_events =
    IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

std::string child_path(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

bool is_folder_entry(int folder_fd, unsigned char type, const char* name) {
  if (type == DT_DIR) return true;
  if (type != DT_UNKNOWN) return false;
  struct stat status {};
  return fstatat(folder_fd, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode);
}

// Lists one armed folder: reports its entries and queues its sub-folders for arming. Reads
// the entries with getdents64 into one buffer: arming a large tree is mostly this listing.
void list_folder(const std::string& path, WatchDescriptor wd, const ArmRequest& request,
                 std::vector<ArmRequest>& pending, std::vector<char>& buffer) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  for (;;) {
    const ssize_t length = getdents64(fd, buffer.data(), buffer.size());
    if (length <= 0) break;
    for (ssize_t at = 0; at < length;) {
      const char* record = buffer.data() + at;
      unsigned short record_length = 0;
      unsigned char type = DT_UNKNOWN;
      std::memcpy(&record_length, record + offsetof(dirent64, d_reclen), sizeof record_length);
      std::memcpy(&type, record + offsetof(dirent64, d_type), sizeof type);
      if (record_length == 0) break;
      at += record_length;
      const char* name_start = record + offsetof(dirent64, d_name);
      const std::string_view name(name_start);
      if (name == "." || name == ".." || is_ignored_name(name)) continue;
      std::string entry_path = child_path(path, name);
      if (request.descend && is_folder_entry(fd, type, name_start)) {
        pending.push_back(ArmRequest{wd, std::string(name), entry_path, true, request.found});
      }
      if (request.found != nullptr) request.found->push_back(std::move(entry_path));
    }
  }
  close(fd);
}

}  // namespace

std::uint32_t folder_watch_mask() { return folder_events | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK; }

WatchDescriptor add_folder_watch(int inotify, const std::string& path) {
  const int wd = inotify_add_watch(inotify, path.c_str(), folder_watch_mask());
  return wd >= 0 ? wd : -errno;
}

ArmOutcome arm_folders(int inotify, WatchTree& tree, ArmRequest request) {
  ArmOutcome outcome;
  std::vector<ArmRequest> pending;
  pending.push_back(std::move(request));
  std::vector<char> buffer(32 * 1024);
  bool first = true;
  while (!pending.empty()) {
    ArmRequest item = std::move(pending.back());
    pending.pop_back();
    const WatchDescriptor wd = add_folder_watch(inotify, item.path);
    if (wd < 0) {
      if (first) outcome.first_error = -wd;
      if (wd == -ENOSPC) {
        outcome.limit_error = ENOSPC;
        return outcome;
      }
      // Gone, replaced by a link, or unreadable since it was listed: nothing to watch there.
      first = false;
      continue;
    }
    if (!item.parent) {
      tree.set_root(wd);
    } else if (!tree.add(wd, *item.parent, item.name)) {
      if (tree.move(wd, *item.parent, item.name)) outcome.rehomed.push_back(wd);
      first = false;
      continue;
    }
    first = false;
    list_folder(item.path, wd, item, pending, buffer);
  }
  return outcome;
}

}  // namespace yeru::workspace::detail
