/*
 * Turns one open folder into the sorted entries of a tree and those entries into a JSON body. A
 * listing also yields a recheck record for each entry, kept under its raw name, from which a later
 * call reads the statuses again and tells whether an answer still stands. No state is shared
 * between calls: what one needs from another travels in the listing.
 */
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
  // The repaired name is valid, so this calls itself once at most, and the filters judge the name
  // the browser will be shown.
  if (!is_valid_utf8(raw_name)) return belongs_to_tree(to_valid_utf8(raw_name), is_dir);
  return is_dir ? !workspace::is_ignored_name(raw_name) : workspace::has_supported_extension(raw_name);
}

// Only the name is repaired here, so `prefix` must be valid UTF-8 already. Prefix "a/b" and name
// "c.md" give the path "a/b/c.md"; an empty prefix adds no leading slash.
TreeEntry tree_entry(std::string_view raw_name, const EntryStatus& status, std::string_view prefix) {
  TreeEntry entry;
  entry.name = is_valid_utf8(raw_name) ? std::string(raw_name) : to_valid_utf8(raw_name);
  if (prefix.empty()) {
    entry.path = entry.name;
  } else {
    entry.path.reserve(prefix.size() + 1 + entry.name.size());
    entry.path.append(prefix).append("/").append(entry.name);
  }
  entry.is_dir = S_ISDIR(status.mode);
  entry.mtime = unix_ms(status.mtime);
  entry.size = entry.is_dir ? 0 : status.size;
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
  // Each name is lowercased once, not at every comparison, and carries the index of its entry. The
  // entries stay in place until the sort ends, because the comparison reads their `is_dir`.
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) keys.emplace_back(unicode_lower(entries[i].name), i);
  // Names equal once lowercased, such as "A.md" and "a.md", keep the order they came in.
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

TreeListing list_tree_folder(const FileDescriptor& folder, std::string_view prefix, StatusWay way) {
  const std::string valid_prefix = to_valid_utf8(prefix);
  const int dir_fd = folder.get();
  // The names first, those decided by name and kind alone left out; then every status at
  // once; then what the status decides (links, and kinds the enumeration did not tell).
  struct Listed {
    std::string name;
    ListedKind kind;
  };
  std::vector<Listed> listed;
  list_folder_entries(dir_fd, [&](std::string_view name, ListedKind kind) {
    if (kind != ListedKind::unknown && !belongs_to_tree(name, kind == ListedKind::folder)) return;
    listed.push_back(Listed{std::string(name), kind});
  });
  // These pointers lead into the strings of `listed`, which must neither grow nor give up a name
  // until the statuses are read.
  std::vector<const char*> names;
  names.reserve(listed.size());
  for (const auto& entry : listed) names.push_back(entry.name.c_str());
  std::vector<EntryStatus> statuses(listed.size());
  status_beside(dir_fd, names, statuses, way);

  TreeListing listing;
  listing.entries.reserve(listed.size());
  listing.rechecked.reserve(listed.size());
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const EntryStatus& status = statuses[i];
    if (status.error != 0 || S_ISLNK(status.mode)) continue;  // gone, unreadable, or a link
    const bool is_dir = S_ISDIR(status.mode);
    // An "a.md" enumerated as a file but a folder by now gives false != true, so the folder rule
    // is asked about it.
    const ListedKind kind = listed[i].kind;
    // Unknown before, or changed since the enumeration: the status decides.
    if ((kind == ListedKind::unknown || (kind == ListedKind::folder) != is_dir) &&
        !belongs_to_tree(listed[i].name, is_dir)) {
      continue;
    }
    listing.entries.push_back(tree_entry(listed[i].name, status, valid_prefix));
    // The raw name is kept because a repaired one would not find the file again. It is moved only
    // now, after the entry above was built from it.
    listing.rechecked.push_back(RecheckedEntry{std::move(listed[i].name), is_dir, status.device, status.inode,
                                               status.mtime, is_dir ? 0 : status.size});
  }
  // Only the entries are sorted; the recheck records stay in enumeration order, so the two lists
  // do not match by index.
  sort_tree_entries(listing.entries);
  return listing;
}

// Asks only about recorded names, so an entry added since goes unnoticed here; an empty list
// counts as unchanged.
bool rechecked_entries_unchanged(const FileDescriptor& folder, const std::vector<RecheckedEntry>& rechecked,
                                 StatusWay way) {
  std::vector<const char*> names;
  names.reserve(rechecked.size());
  for (const auto& entry : rechecked) names.push_back(entry.name.c_str());
  std::vector<EntryStatus> statuses(rechecked.size());
  status_beside(folder.get(), names, statuses, way);
  for (std::size_t i = 0; i < rechecked.size(); ++i) {
    const RecheckedEntry& entry = rechecked[i];
    const EntryStatus& status = statuses[i];
    if (status.error != 0) return false;
    const bool is_dir = S_ISDIR(status.mode);
    // Compared to the nanosecond, so two writes within the millisecond the answer shows still
    // differ.
    if (S_ISLNK(status.mode) || is_dir != entry.is_dir || status.inode != entry.inode ||
        status.device != entry.device || status.mtime.tv_sec != entry.mtime.tv_sec ||
        status.mtime.tv_nsec != entry.mtime.tv_nsec) {
      return false;
    }
    if (!is_dir && status.size != entry.size) return false;
  }
  return true;
}

std::string tree_answer_text(const std::vector<TreeEntry>& entries) {
  // A reservation, not a limit: the fixed text takes 14 bytes, and 53 per entry with quotes and
  // comma, which leaves 27 for the two numbers. Escapes may outgrow it, and the string then
  // reallocates.
  std::size_t length = 16;
  for (const auto& entry : entries) length += entry.path.size() + entry.name.size() + 80;
  std::string text;
  text.reserve(length);
  text.append(R"({"entries":[)");
  for (const auto& entry : entries) {
    // The first entry is known by its address, so no comma leads the list.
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
