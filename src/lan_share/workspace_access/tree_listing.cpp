#include "lan_share/workspace_access/tree_listing.hpp"

#include "core/ascii.hpp"
#include "core/folder_reader.hpp"
#include "core/utf8.hpp"
#include "workspace/name_filters.hpp"

#include <glib.h>

#include <algorithm>
#include <utility>

namespace yeru::lan_share {

namespace {

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Decided by the name and kind alone, before the entry's status is read. Links are left out
// afterwards, by their status.
bool belongs_to_tree(std::string_view raw_name, bool is_dir) {
  const std::string name = to_valid_utf8(raw_name);
  if (name.starts_with('.')) return false;
  return is_dir ? !workspace::is_ignored_name(name) : workspace::has_supported_extension(name);
}

TreeEntry tree_entry(FolderEntry&& found, std::string_view prefix) {
  TreeEntry entry;
  entry.name = to_valid_utf8(found.name);
  entry.path = prefix.empty() ? entry.name : std::string(prefix) + "/" + entry.name;
  entry.is_dir = found.is_dir;
  entry.mtime = found.mtime;
  entry.size = found.size;
  return entry;
}

}  // namespace

std::string unicode_lower(std::string_view text) {
  if (is_ascii(text)) {
    return ascii_lowercase(text);
  }
  // GLib applies the full mapping, special casing included (final sigma, dotted capital I).
  gchar* lower = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
  std::string result(lower);
  g_free(lower);
  return result;
}

void sort_tree_entries(std::vector<TreeEntry>& entries) {
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) keys.emplace_back(unicode_lower(entries[i].name), i);
  std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    const bool a_dir = entries[a.second].is_dir;
    const bool b_dir = entries[b.second].is_dir;
    if (a_dir != b_dir) return a_dir;
    return a.first < b.first;  // std::string compares as unsigned bytes
  });
  std::vector<TreeEntry> sorted;
  sorted.reserve(entries.size());
  for (const auto& key : keys) sorted.push_back(std::move(entries[key.second]));
  entries = std::move(sorted);
}

std::vector<TreeEntry> list_tree_folder(const FileDescriptor& folder, std::string_view prefix) {
  std::vector<TreeEntry> entries;
  for (auto& found : read_folder(folder.get(), &belongs_to_tree)) {
    if (!found.is_link) entries.push_back(tree_entry(std::move(found), prefix));
  }
  sort_tree_entries(entries);
  return entries;
}

Json tree_answer(const std::vector<TreeEntry>& entries) {
  Json list = Json::array();
  for (const auto& entry : entries) {
    Json item = Json::object();
    item["path"] = entry.path;
    item["name"] = entry.name;
    item["isDir"] = entry.is_dir;
    item["mtime"] = entry.mtime;
    item["size"] = entry.size;
    list.push_back(std::move(item));
  }
  Json answer = Json::object();
  answer["entries"] = std::move(list);
  return answer;
}

}  // namespace yeru::lan_share
