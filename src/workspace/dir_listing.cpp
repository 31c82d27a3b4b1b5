/*
 * Reads one folder level through read_folder with a filter on folder names, repairs names that are
 * not UTF-8, and separately turns such entries into JSON.
 */
#include "workspace/dir_listing.hpp"

#include "core/file_descriptor.hpp"
#include "core/folder_reader.hpp"
#include "core/utf8.hpp"
#include "workspace/file_access.hpp"
#include "workspace/name_filters.hpp"

#include <cerrno>
#include <fcntl.h>

namespace yeru::workspace {

Result<std::vector<FolderEntry>> list_dir(std::string_view path) {
  // c_str() ends at the first NUL for open, so such a path would name a different, shorter one.
  if (contains_nul(path)) return path_error(path, nul_path_reason);
  const FileDescriptor folder(::open(std::string(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return path_os_error(path, errno);
  auto entries =
      read_folder(folder.get(), [](std::string_view name, bool is_dir) { return !is_dir || !is_ignored_name(name); });
  // Runs after the filter, which therefore sees the raw names.
  for (auto& entry : entries) {
    if (!is_valid_utf8(entry.name)) entry.name = to_valid_utf8(entry.name);
  }
  return entries;
}

Json dir_entries_json(const std::vector<FolderEntry>& entries) {
  Json array = Json::array();
  for (const auto& entry : entries) {
    array.push_back(Json{{"name", entry.name}, {"is_dir", entry.is_dir}, {"mtime", entry.mtime}, {"size", entry.size}});
  }
  return array;
}

}  // namespace yeru::workspace
