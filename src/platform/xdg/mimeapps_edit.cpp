#include "platform/xdg/mimeapps_edit.hpp"

#include "core/io_error.hpp"
#include "core/stored_file.hpp"
#include "core/text_format.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace yeru::platform::xdg {

namespace {

constexpr std::string_view defaults_group = "Default Applications";
constexpr std::string_view added_group = "Added Associations";

// Whether a raw item names the entry; the other items are kept as they stand, so that their
// escapes survive the edit byte for byte.
bool names(const RawListItem& item, std::string_view desktop_id) { return unescape_list_item(item.text) == desktop_id; }

}  // namespace

Result<std::filesystem::path> followed_mimeapps(const std::filesystem::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) return path;
    return Error{format_text("{}: {}", path.string(), last_os_error_text())};
  }
  if (!S_ISLNK(status.st_mode)) return path;
  std::error_code error;
  auto target = std::filesystem::canonical(path, error);
  if (!error) return target;
  if (error == std::errc::no_such_file_or_directory) {
    std::error_code unreadable;
    const auto named = std::filesystem::read_symlink(path, unreadable);
    return Error{format_text("{} is a link to {}, which does not exist", path.string(), named.string())};
  }
  return Error{format_text("{}: {}", path.string(), os_error_text(error))};
}

Result<KeyFileLines> read_mimeapps(const std::filesystem::path& path) {
  const auto file_path = TRY(followed_mimeapps(path));
  struct stat status {};
  if (::lstat(file_path.c_str(), &status) != 0) {
    if (errno == ENOENT) return TRY(KeyFileLines::parse(""));
    return Error{format_text("{}: {}", file_path.string(), last_os_error_text())};
  }
  const auto text = read_regular_file(file_path);
  if (!text) return Error{format_text("{}: {}", file_path.string(), text.error())};
  auto file = KeyFileLines::parse(*text);
  if (!file) return Error{format_text("{} is not a valid key file ({}); it was left as it is", file_path.string(), file.error())};
  return file;
}

Status write_mimeapps(const std::filesystem::path& path, const KeyFileLines& file) {
  const auto file_path = TRY(followed_mimeapps(path));
  struct stat status {};
  const mode_t mode = ::stat(file_path.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0644;
  return write_file_atomically(file_path, file.text(), mode);
}

Status make_default(KeyFileLines& file, std::string_view mime_type, std::string_view desktop_id) {
  const auto value = file.value(defaults_group, mime_type);
  // GIO ignores a list GLib cannot read; rewritten, it would still hold what made it unreadable.
  if (value && !list_items(*value)) {
    return Error{format_text("its defaults for {} are not a list GLib can read; it was left as it is", mime_type)};
  }
  auto items = value ? raw_list_items(*value) : std::vector<RawListItem>{};
  std::erase_if(items, [&](const RawListItem& item) { return names(item, desktop_id); });
  items.insert(items.begin(), RawListItem{TRY(escape_list_item(desktop_id)), true});
  file.set_value(defaults_group, mime_type, raw_list_value(std::move(items)));
  return ok_status();
}

bool withdraw(KeyFileLines& file, std::string_view mime_type, std::string_view desktop_id) {
  bool changed = false;
  // Every line of the key: an earlier one that named us would come back into force were only
  // the last one edited and then removed.
  for (const auto group : {defaults_group, added_group}) {
    file.edit_values(group, mime_type, [&](const std::string& raw) -> std::optional<std::string> {
      auto items = raw_list_items(raw);
      if (std::erase_if(items, [&](const RawListItem& item) { return names(item, desktop_id); }) == 0) return raw;
      changed = true;
      // A list left with nothing in it goes with its key.
      if (items.empty()) return std::nullopt;
      return raw_list_value(std::move(items));
    });
  }
  return changed;
}

bool mimeapps_may_name(const std::filesystem::path& path, std::string_view desktop_id) {
  const auto file_path = followed_mimeapps(path);
  if (!file_path) return false;  // a link to nothing names nothing
  const auto text = read_regular_file(*file_path);
  return !text || text->find(desktop_id) != std::string::npos;
}

}  // namespace yeru::platform::xdg
