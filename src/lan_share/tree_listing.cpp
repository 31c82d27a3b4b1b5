/*
 * Turns an open folder descriptor into the JSON listing of that folder's direct children.
 * list_tree_folder reads the raw names, tree_entry drops or describes each one, sort_tree_entries
 * orders what is left, and tree_answer converts the finished vector. A subfolder becomes a single
 * entry and is not descended into.
 */
#include "lan_share/tree_listing.hpp"

#include "core/ascii.hpp"
#include "core/io_error.hpp"
#include "core/utf8.hpp"
#include "lan_share/share_files.hpp"
#include "workspace/name_filters.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace yeru::lan_share {

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The entry for one name, or none when the tree leaves it out.
std::optional<TreeEntry> tree_entry(int folder_fd, const char* raw_name, std::string_view prefix) {
  // The repaired name serves the filters and the answer, while fstatat gets the raw bytes, because
  // a repaired name may not exist on disk.
  const std::string name = to_valid_utf8(raw_name);
  if (name.starts_with('.')) return std::nullopt;
  struct stat status {};
  // An entry that vanished or cannot be read since the listing is skipped.
  if (::fstatat(folder_fd, raw_name, &status, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  // The status describes the link itself, so a link is left out whether it leads to a file, a
  // folder or nothing.
  if (S_ISLNK(status.st_mode)) return std::nullopt;
  TreeEntry entry;
  entry.is_dir = S_ISDIR(status.st_mode);
  if (entry.is_dir ? workspace::is_ignored_name(name) : !workspace::has_supported_extension(name)) return std::nullopt;
  // With the prefix "notes" the name "a.md" becomes "notes/a.md"; with an empty prefix it stays
  // "a.md", without a leading slash.
  entry.path = prefix.empty() ? name : std::string(prefix) + "/" + name;
  entry.name = name;
  entry.mtime = modified_ms(status);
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
  // GLib returns a newly allocated string, so it is copied and then given back with g_free.
  std::string result(lower);
  g_free(lower);
  return result;
}

// Folders come first, then names by their lowercase form. Each key is computed once and paired
// with its entry's index. Names that differ only in case, such as "A.md" and "a.md", compare equal
// and keep their incoming order.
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
  // The entries are moved out only after the sort has ended, since the comparison still reads
  // is_dir from them.
  for (const auto& key : keys) sorted.push_back(std::move(entries[key.second]));
  entries = std::move(sorted);
}

Result<std::vector<TreeEntry>> list_tree_folder(FileDescriptor folder, std::string_view prefix) {
  // The number is kept because `folder` gives it up below while tree_entry still needs it; it
  // stays valid for as long as `dir` is open.
  const int fd = folder.get();
  DirHandle dir(::fdopendir(fd));
  // A failed fdopendir leaves the descriptor open, and `folder` still owns it here.
  if (!dir) return Error{last_os_error_text()};
  folder.release();  // the stream owns the descriptor now
  std::vector<TreeEntry> entries;
  while (const dirent* item = ::readdir(dir.get())) {
    if (auto entry = tree_entry(fd, item->d_name, prefix)) entries.push_back(std::move(*entry));
  }
  sort_tree_entries(entries);
  return entries;
}

// Keeps the order it is given; an empty listing still yields an "entries" array.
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
