#pragma once
// How a path sent by a browser becomes a file inside the shared workspace. All refusals are
// ApiErrors in the API's order: 400 "非法路径", 404 "文件不存在" / "目录不存在",
// 403 "路径越界". The resolvers touch the file system: call them off the network threads.

#include "lan_share/http/api_answer.hpp"
#include "lan_share/workspace_access/share_files.hpp"

#include <filesystem>
#include <optional>
#include <string_view>

namespace yeru::lan_share {

struct ShareState;

// The normalised relative path: trimmed, "\" read as "/", "." components dropped. Refuses
// NUL, a leading "/", any ":", and any component that begins with "." (".." and hidden
// names). The empty path is the share root.
Result<std::filesystem::path, ApiError> sanitize_relative_path(std::string_view text);

// The canonical path (links resolved) of an existing entry inside the share root.
Result<std::filesystem::path, ApiError> resolve_existing_path(const ShareState& share, std::string_view text);

// The existing entry opened for reading without blocking, with the answers of
// resolve_existing_path. One confined lookup beneath the share root's folder when the system
// offers it (links inside the root followed, none out of it); every other case, failures
// included, goes through resolve_existing_path, so the answers are the same either way.
Result<OpenedEntry, ApiError> open_existing_entry(const ShareState& share, std::string_view text);

// The entry at a sanitized path opened as open_existing_entry opens it, when every step of
// the lookup is in the kernel's caches (so it cannot wait for the disk); none otherwise, or
// for any case that open_existing_entry would answer otherwise than with a plain open.
std::optional<OpenedEntry> open_cached_entry(const ShareState& share, const std::filesystem::path& relative);

// Where a write to the path goes: an entry that exists (tested without following its last
// link, so a dangling link is refused rather than written through) resolves as above;
// otherwise the canonical parent folder, which must exist inside the root, joined with the
// new name.
Result<std::filesystem::path, ApiError> resolve_write_path(const ShareState& share, std::string_view text);

// Whether `path` is `root` or lies under it, comparing whole components.
bool is_inside(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace yeru::lan_share
