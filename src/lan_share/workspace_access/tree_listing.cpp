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

TreeEntry tree_entry(std::string_view raw_name, const struct stat& status, std::string_view prefix) {
  TreeEntry entry;
  entry.name = is_valid_utf8(raw_name) ? std::string(raw_name) : to_valid_utf8(raw_name);
  if (prefix.empty()) {
    entry.path = entry.name;
  } else {
    entry.path.reserve(prefix.size() + 1 + entry.name.size());
    entry.path.append(prefix).append("/").append(entry.name);
  }
  entry.is_dir = S_ISDIR(status.st_mode);
  entry.mtime = unix_ms(status.st_mtim);
  entry.size = entry.is_dir ? 0 : static_cast<std::uint64_t>(status.st_size);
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
  const int dir_fd = folder.get();
  // As core's folder reader does, keeping each entry's whole status for the rechecks.
  list_folder_entries(dir_fd, [&](std::string_view name, ListedKind kind) {
    if (kind != ListedKind::unknown && !belongs_to_tree(name, kind == ListedKind::folder)) return;
    struct stat status {};
    if (::fstatat(dir_fd, name.data(), &status, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (S_ISLNK(status.st_mode)) return;
    const bool is_dir = S_ISDIR(status.st_mode);
    // Unknown before, or changed since the enumeration: the status decides.
    if ((kind == ListedKind::unknown || (kind == ListedKind::folder) != is_dir) && !belongs_to_tree(name, is_dir)) {
      return;
    }
    listing.rechecked.push_back(RecheckedEntry{std::string(name), is_dir, status.st_dev, status.st_ino,
                                               status.st_mtim, is_dir ? 0 : static_cast<std::uint64_t>(status.st_size)});
    listing.entries.push_back(tree_entry(name, status, valid_prefix));
  });
  sort_tree_entries(listing.entries);
  return listing;
}

bool rechecked_entries_unchanged(const FileDescriptor& folder, const std::vector<RecheckedEntry>& rechecked) {
  for (const auto& entry : rechecked) {
    struct stat status {};
    if (::fstatat(folder.get(), entry.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return false;
    const bool is_dir = S_ISDIR(status.st_mode);
    if (S_ISLNK(status.st_mode) || is_dir != entry.is_dir || status.st_ino != entry.inode ||
        status.st_dev != entry.device || status.st_mtim.tv_sec != entry.mtime.tv_sec ||
        status.st_mtim.tv_nsec != entry.mtime.tv_nsec) {
      return false;
    }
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
