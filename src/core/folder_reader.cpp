#include "core/folder_reader.hpp"

#include "core/clock.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace yeru {

namespace {

ListedKind listed_kind(unsigned char type) {
  if (type == DT_UNKNOWN) return ListedKind::unknown;
  return type == DT_DIR ? ListedKind::folder : ListedKind::other;
}

bool is_dot_or_dot_dot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace

int open_folder_at(int parent_fd, const std::string& name) {
  return ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

void list_folder_entries(int dir_fd, const EntryVisitor& visit) {
  // getdents64 on the caller's descriptor: no DIR stream, so no duplicate descriptor, no
  // rewind and no extra close per folder (a scan reads thousands of folders).
  alignas(dirent64) char buffer[64 * 1024];
  for (;;) {
    const ssize_t filled = ::getdents64(dir_fd, buffer, sizeof buffer);
    if (filled <= 0) break;  // the end, or a folder that cannot be read further
    for (ssize_t offset = 0; offset < filled;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + offset);
      offset += entry->d_reclen;
      if (is_dot_or_dot_dot(entry->d_name)) continue;
      visit(std::string_view(entry->d_name), listed_kind(entry->d_type));
    }
  }
}

std::vector<FolderEntry> read_folder(int dir_fd, const EntryFilter& wanted) {
  std::vector<FolderEntry> entries;
  list_folder_entries(dir_fd, [&](std::string_view name, ListedKind kind) {
    if (kind != ListedKind::unknown && !wanted(name, kind == ListedKind::folder)) return;
    struct stat status {};
    if (::fstatat(dir_fd, name.data(), &status, AT_SYMLINK_NOFOLLOW) != 0) return;
    const bool is_dir = S_ISDIR(status.st_mode);
    // Unknown before, or changed since the enumeration: the status decides.
    const bool listed_as_dir = kind == ListedKind::folder;
    if ((kind == ListedKind::unknown || listed_as_dir != is_dir) && !wanted(name, is_dir)) return;
    entries.push_back(FolderEntry{std::string(name), is_dir, unix_ms(status.st_mtim),
                                  is_dir ? 0 : static_cast<std::uint64_t>(status.st_size),
                                  S_ISLNK(status.st_mode)});
  });
  return entries;
}

}  // namespace yeru
