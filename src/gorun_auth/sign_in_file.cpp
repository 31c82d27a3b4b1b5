#include "gorun_auth/sign_in_file.hpp"

#include "core/io_error.hpp"
#include "core/stored_file.hpp"
#include "core/text_format.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace yeru::gorun_auth {

namespace {

constexpr mode_t folder_mode = 0700;
constexpr mode_t file_mode = 0600;

Error folder_error(const std::string& cause) { return Error{format_text("无法创建授权目录：{}", cause)}; }

// The folder exists as a private folder of this user when this succeeds.
Status make_private_folder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder.parent_path(), error);
  if (error) return folder_error(os_error_text(error));
  if (::mkdir(folder.c_str(), folder_mode) == 0) return ok_status();
  if (errno != EEXIST) return folder_error(last_os_error_text());
  struct stat status {};
  if (::lstat(folder.c_str(), &status) != 0) return folder_error(last_os_error_text());
  // A link could lead the sign-in anywhere; a folder of another user is not ours to trust.
  if (S_ISLNK(status.st_mode)) return folder_error(os_error_text(ELOOP));
  if (!S_ISDIR(status.st_mode)) return folder_error(os_error_text(ENOTDIR));
  if (status.st_uid != ::geteuid()) return folder_error(os_error_text(EPERM));
  if ((status.st_mode & 07777) != folder_mode && ::chmod(folder.c_str(), folder_mode) != 0) {
    return folder_error(last_os_error_text());
  }
  return ok_status();
}

}  // namespace

Result<std::filesystem::path> auth_file_path(const framework::PathResolver& paths) {
  auto base = paths.app_local_data_dir();
  if (!base) base = paths.app_data_dir();
  if (!base) return Error{format_text("无法定位应用本地数据目录：{}", base.error())};
  const auto folder = *base / auth_folder_name;
  TRY(make_private_folder(folder));
  return folder / auth_file_name;
}

Result<std::optional<std::string>> read_auth_file(const std::filesystem::path& path) {
  // Far beyond any sign-in record, sealed or not. A larger file is not read: it is given as
  // empty content, which reads as damaged.
  constexpr std::size_t auth_file_limit = 1024 * 1024;
  auto content = read_regular_file(path, auth_file_limit);
  if (!content && content.error() == file_too_large_text()) return std::optional<std::string>(std::string());
  if (content) return std::optional<std::string>(std::move(*content));
  // Told apart after the fact, so a sign-out between a check and the read cannot turn into
  // a read failure.
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0 && errno == ENOENT) return std::optional<std::string>();
  return std::move(content).take_error();
}

Status write_auth_file(const std::filesystem::path& path, std::string_view content) {
  return write_file_atomically(path, content, file_mode);
}

Status delete_auth_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Error{last_os_error_text()};
  return ok_status();
}

}  // namespace yeru::gorun_auth
