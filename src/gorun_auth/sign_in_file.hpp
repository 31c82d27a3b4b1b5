#pragma once
// Where the sign-in file lives and its bytes on disk: `license/gorun-auth.json` in the local
// application folder, the file 0600 in a folder 0700, replaced whole through a temporary file
// and a rename so that a reader (or a crash) only ever meets the old or the new content.
// Sealing the content is file_seal.hpp's business. Blocking: call from the blocking pool or a
// synchronous command.

#include "core/result.hpp"
#include "framework/path_resolver.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace yeru::gorun_auth {

inline constexpr std::string_view auth_folder_name = "license";
inline constexpr std::string_view auth_file_name = "gorun-auth.json";

// The file's path; creates the folder (and its parents) each time. A folder that exists with
// a looser mode is tightened to 0700; a link, a non-folder or a folder of another user there
// is refused. Errors are the command texts "无法定位应用本地数据目录：{}" and "无法创建授权目录：{}".
Result<std::filesystem::path> auth_file_path(const framework::PathResolver& paths);

// The file's bytes; none when it does not exist. The failure is the I/O error text.
Result<std::optional<std::string>> read_auth_file(const std::filesystem::path& path);
// Replaces the file whole with mode 0600 (the I/O error text on failure).
Status write_auth_file(const std::filesystem::path& path, std::string_view content);
// Deletes the file; a missing file counts as deleted.
Status delete_auth_file(const std::filesystem::path& path);

}  // namespace yeru::gorun_auth
