#include "lan_share/workspace_access/path_rules.hpp"

#include "lan_share/share_state.hpp"
#include "lan_share/share_text.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <system_error>

namespace yeru::lan_share {

namespace fs = std::filesystem;

namespace {

ApiError missing_file_error() { return ApiError{"文件不存在", 404}; }
ApiError missing_folder_error() { return ApiError{"目录不存在", 404}; }
ApiError outside_root_error() { return ApiError{"路径越界", 403}; }

bool entry_exists_without_following(const fs::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

// The path joined to the root; the root itself for the empty relative path.
fs::path join_to_root(const ShareState& share, const fs::path& relative) {
  return relative.empty() ? share.root : share.root / relative;
}

Result<fs::path, ApiError> canonical_inside_root(const ShareState& share, const fs::path& path, const ApiError& missing) {
  std::error_code error;
  fs::path canonical = fs::canonical(path, error);
  if (error) return missing;
  if (!is_inside(canonical, share.canonical_root)) return outside_root_error();
  return canonical;
}

// The parent folder and the last name of a path, ignoring trailing separators.
std::pair<fs::path, fs::path> split_last_component(const fs::path& path) {
  std::string text = path.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const auto slash = text.rfind('/');
  if (slash == std::string::npos) return {fs::path(), fs::path(text)};
  if (text == "/") return {fs::path(), fs::path()};
  return {fs::path(slash == 0 ? "/" : text.substr(0, slash)), fs::path(text.substr(slash + 1))};
}

// openat2 beneath the root's folder: the kernel resolves the whole path, links included, and
// refuses any step out of the folder. None when it cannot answer a plain success.
std::optional<OpenedEntry> open_beneath_root(const ShareState& share, const fs::path& relative,
                                             std::uint64_t more_resolve = 0) {
  if (!share.root_folder) return std::nullopt;
  open_how how{};
  how.flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | more_resolve;
  const char* name = relative.empty() ? "." : relative.c_str();
  const long fd = ::syscall(SYS_openat2, share.root_folder.get(), name, &how, sizeof how);
  if (fd < 0) return std::nullopt;
  OpenedEntry entry;
  entry.file = FileDescriptor(static_cast<int>(fd));
  if (::fstat(entry.file.get(), &entry.status) != 0) return std::nullopt;
  return entry;
}

}  // namespace

Result<fs::path, ApiError> sanitize_relative_path(std::string_view text) {
  std::string cleaned(trim_whitespace(text));
  std::replace(cleaned.begin(), cleaned.end(), '\\', '/');
  if (cleaned.find('\0') != std::string::npos || cleaned.starts_with('/') || cleaned.find(':') != std::string::npos) {
    return invalid_path_error();
  }
  fs::path relative;
  std::string_view rest = cleaned;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view component = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (component.empty() || component == ".") continue;
    if (component.starts_with('.')) return invalid_path_error();
    relative /= fs::path(component);
  }
  return relative;
}

Result<fs::path, ApiError> resolve_existing_path(const ShareState& share, std::string_view text) {
  const fs::path relative = TRY(sanitize_relative_path(text));
  return canonical_inside_root(share, join_to_root(share, relative), missing_file_error());
}

Result<OpenedEntry, ApiError> open_existing_entry(const ShareState& share, std::string_view text) {
  const fs::path relative = TRY(sanitize_relative_path(text));
  if (auto opened = open_beneath_root(share, relative)) return std::move(*opened);
  // An absolute link, a step out of the root, a missing entry, an old kernel: the canonical
  // path decides, exactly as for every other route.
  const fs::path resolved = TRY(canonical_inside_root(share, join_to_root(share, relative), missing_file_error()));
  return or_internal_error(open_entry(resolved));
}

std::optional<OpenedEntry> open_cached_entry(const ShareState& share, const fs::path& relative) {
  return open_beneath_root(share, relative, RESOLVE_CACHED);
}

Result<fs::path, ApiError> resolve_write_path(const ShareState& share, std::string_view text) {
  const fs::path joined = join_to_root(share, TRY(sanitize_relative_path(text)));
  if (entry_exists_without_following(joined)) return canonical_inside_root(share, joined, missing_file_error());

  const auto [parent, name] = split_last_component(joined);
  if (parent.empty() || name.empty()) return invalid_path_error();
  return TRY(canonical_inside_root(share, parent, missing_folder_error())) / name;
}

bool is_inside(const fs::path& path, const fs::path& root) {
  auto inside = path.begin();
  for (auto part = root.begin(); part != root.end(); ++part, ++inside) {
    // A trailing separator of the root ("/notes/") shows up as an empty last component.
    if (part->empty() && std::next(part) == root.end()) return true;
    if (inside == path.end() || *inside != *part) return false;
  }
  return true;
}

}  // namespace yeru::lan_share
