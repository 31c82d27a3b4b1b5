#include "platform/xdg/default_handler.hpp"

#include "core/stored_file.hpp"
#include "platform/xdg/key_file_lines.hpp"

#include <algorithm>
#include <set>
#include <system_error>
#include <vector>

namespace yeru::platform::xdg {

namespace {

std::optional<KeyFileLines> read_list(const std::filesystem::path& path) {
  const auto text = read_regular_file(path);
  if (!text) return std::nullopt;
  auto file = KeyFileLines::parse(*text);
  if (!file) return std::nullopt;
  return std::move(*file);
}

std::vector<std::string> items_of(const KeyFileLines& file, std::string_view group, std::string_view mime_type) {
  return file.list(group, mime_type).value_or(std::vector<std::string>{});
}

bool lists_type(const Handler& handler, std::string_view mime_type) {
  return std::find(handler.entry.mime_types.begin(), handler.entry.mime_types.end(), mime_type) !=
         handler.entry.mime_types.end();
}

// Installed entries that list the type, in folder order and by name within a folder; an id
// met in an earlier folder hides the same id later.
std::optional<Handler> first_listing(const XdgDirs& dirs, std::string_view mime_type, const std::set<std::string>& removed) {
  std::set<std::string> seen;
  for (const auto& folder : application_dirs(dirs)) {
    std::error_code error;
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(folder, error)) {
      const auto name = item.path().filename().string();
      if (name.ends_with(".desktop")) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
      if (!seen.insert(name).second || removed.contains(name)) continue;
      auto entry = read_installed_entry(folder / name);
      if (!entry) continue;
      Handler handler{name, folder / name, std::move(*entry)};
      if (lists_type(handler, mime_type)) return handler;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<Handler> find_installed(const XdgDirs& dirs, std::string_view desktop_id) {
  if (desktop_id.empty() || desktop_id.find('/') != std::string_view::npos) return std::nullopt;
  for (const auto& folder : application_dirs(dirs)) {
    const auto path = folder / desktop_id;
    std::error_code error;
    if (!std::filesystem::exists(path, error)) continue;
    auto entry = read_installed_entry(path);
    if (!entry) return std::nullopt;
    return Handler{std::string(desktop_id), path, std::move(*entry)};
  }
  return std::nullopt;
}

std::optional<Handler> default_handler(const XdgDirs& dirs, std::string_view mime_type) {
  std::vector<KeyFileLines> lists;
  for (const auto& path : mimeapps_lists(dirs)) {
    if (auto list = read_list(path)) lists.push_back(std::move(*list));
  }
  for (const auto& list : lists) {
    for (const auto& id : items_of(list, "Default Applications", mime_type)) {
      if (auto handler = find_installed(dirs, id)) return handler;
    }
  }
  // A removal applies to the less important files and to the installed entries.
  std::set<std::string> removed;
  for (const auto& list : lists) {
    for (const auto& id : items_of(list, "Added Associations", mime_type)) {
      if (removed.contains(id)) continue;
      if (auto handler = find_installed(dirs, id)) return handler;
    }
    for (auto& id : items_of(list, "Removed Associations", mime_type)) removed.insert(std::move(id));
  }
  return first_listing(dirs, mime_type, removed);
}

}  // namespace yeru::platform::xdg
