#include "lan_share/workspace_access/tree_listing.hpp"

#include "core/ascii.hpp"
#include "core/clock.hpp"
#include "core/folder_reader.hpp"
#include "core/utf8.hpp"
#include "core/json_text.hpp"
#include "workspace/name_filters.hpp"

#include <glib.h>

#include <fcntl.h>
#include <sys/stat.h>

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
  if (raw_name.starts_with('.')) return false;  // a dot stays a dot when bad bytes are replaced
  if (!is_valid_utf8(raw_name)) return belongs_to_tree(to_valid_utf8(raw_name), is_dir);
  return is_dir ? !workspace::is_ignored_name(raw_name) : workspace::has_supported_extension(raw_name);
}

TreeEntry tree_entry(FolderEntry&& found, std::string_view prefix) {
  TreeEntry entry;
  entry.name = is_valid_utf8(found.name) ? std::move(found.name) : to_valid_utf8(found.name);
  if (prefix.empty()) {
    entry.path = entry.name;
  } else {
    entry.path.reserve(prefix.size() + 1 + entry.name.size());
    entry.path.append(prefix).append("/").append(entry.name);
  }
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

TreeListing list_tree_folder(const FileDescriptor& folder, std::string_view prefix) {
  const std::string valid_prefix = to_valid_utf8(prefix);
  TreeListing listing;
  for (auto& found : read_folder(folder.get(), &belongs_to_tree)) {
    if (found.is_link) continue;
    if (found.is_dir || found.links > 1) {
      listing.rechecked.push_back(RecheckedEntry{found.name, found.is_dir, found.mtime, found.size});
    }
    listing.entries.push_back(tree_entry(std::move(found), valid_prefix));
  }
  sort_tree_entries(listing.entries);
  return listing;
}

bool rechecked_entries_unchanged(const FileDescriptor& folder, const std::vector<RecheckedEntry>& rechecked) {
  for (const auto& entry : rechecked) {
    struct stat status {};
    if (::fstatat(folder.get(), entry.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return false;
    const bool is_dir = S_ISDIR(status.st_mode);
    if (S_ISLNK(status.st_mode) || is_dir != entry.is_dir || unix_ms(status.st_mtim) != entry.mtime) return false;
    if (!is_dir && static_cast<std::uint64_t>(status.st_size) != entry.size) return false;
  }
  return true;
}

std::string tree_answer_text(const std::vector<TreeEntry>& entries) {
  std::size_t length = 16;
  for (const auto& entry : entries) length += entry.path.size() + entry.name.size() + 80;
  std::string text;
  text.reserve(length);
  text.append(R"({"entries":[)");
  for (const auto& entry : entries) {
    if (&entry != entries.data()) text.push_back(',');
    text.append(R"({"path":)");
    append_json_string(text, entry.path);
    text.append(R"(,"name":)");
    append_json_string(text, entry.name);
    text.append(entry.is_dir ? R"(,"isDir":true,"mtime":)" : R"(,"isDir":false,"mtime":)");
    append_json_number(text, entry.mtime);
    text.append(R"(,"size":)");
    append_json_number(text, entry.size);
    text.push_back('}');
  }
  text.append("]}");
  return text;
}

}  // namespace yeru::lan_share
