#include "workspace/detail/folder_reader.hpp"

#include "core/clock.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace yeru::workspace::detail {

namespace {

// The kind the enumeration reports: folder, not a folder, or not known (file systems
// without d_type answer DT_UNKNOWN, and then only the status can tell).
std::optional<bool> enumerated_is_dir(unsigned char type) {
  if (type == DT_UNKNOWN) return std::nullopt;
  return type == DT_DIR;
}

bool is_dot_or_dot_dot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

int open_folder_at(int parent_fd, const std::string& name) {
  return ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

std::vector<FolderEntry> read_folder(int dir_fd, const EntryFilter& wanted) {
  std::vector<FolderEntry> entries;
  // fdopendir takes the descriptor it is given, so it gets a duplicate of the caller's.
  const int own_fd = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (own_fd < 0) return entries;
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(own_fd));
  if (!dir) {
    ::close(own_fd);
    return entries;
  }
  // A duplicate shares the file offset; start from the beginning whatever the caller did.
  ::rewinddir(dir.get());
  while (const dirent* entry = ::readdir(dir.get())) {
    if (is_dot_or_dot_dot(entry->d_name)) continue;
    const std::string_view name(entry->d_name);
    const std::optional<bool> listed_dir = enumerated_is_dir(entry->d_type);
    if (listed_dir && !wanted(name, *listed_dir)) continue;
    struct stat status {};
    if (::fstatat(dir_fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const bool is_dir = S_ISDIR(status.st_mode);
    // Unknown before, or changed since the enumeration: the status decides.
    if ((!listed_dir || *listed_dir != is_dir) && !wanted(name, is_dir)) continue;
    entries.push_back(FolderEntry{std::string(name), is_dir, unix_ms(status.st_mtim),
                                  is_dir ? 0 : static_cast<std::uint64_t>(status.st_size)});
  }
  return entries;
}

}  // namespace yeru::workspace::detail
