#include "workspace/dir_listing.hpp"

#include "core/utf8.hpp"
#include "core/folder_reader.hpp"
#include "workspace/file_access.hpp"
#include "workspace/name_filters.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace yeru::workspace {

Result<std::vector<DirEntryInfo>> list_dir(std::string_view path) {
  if (contains_nul(path)) return path_error(path, nul_path_reason);
  const int fd = ::open(std::string(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return path_os_error(path, errno);
  auto entries = read_folder(fd, [](std::string_view name, bool is_dir) { return !is_dir || !is_ignored_name(name); });
  ::close(fd);

  std::vector<DirEntryInfo> listing;
  listing.reserve(entries.size());
  for (auto& entry : entries) {
    listing.push_back(DirEntryInfo{to_valid_utf8(entry.name), entry.is_dir, entry.mtime, entry.size});
  }
  return listing;
}

Json dir_entries_json(const std::vector<DirEntryInfo>& entries) {
  Json array = Json::array();
  for (const auto& entry : entries) {
    array.push_back(Json{{"name", entry.name}, {"is_dir", entry.is_dir}, {"mtime", entry.mtime}, {"size", entry.size}});
  }
  return array;
}

}  // namespace yeru::workspace
