#include "workspace/path_operations.hpp"

#include "core/clock.hpp"
#include "core/io_error.hpp"
#include "core/text_format.hpp"
#include "workspace/file_access.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <vector>

namespace yeru::workspace {

namespace {

std::optional<struct stat> status_of(std::string_view path, int& error_number) {
  if (contains_nul(path)) {
    error_number = EINVAL;
    return std::nullopt;
  }
  struct stat status {};
  if (::stat(std::string(path).c_str(), &status) != 0) {
    error_number = errno;
    return std::nullopt;
  }
  return status;
}

bool is_existing_dir(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// mkdir that counts an existing folder as made.
int make_one_dir(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return 0;
  const int error = errno;
  if (error == EEXIST && is_existing_dir(path)) return 0;
  return error;
}

std::string_view without_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace

std::optional<FileStat> stat_path(std::string_view path) {
  int error = 0;
  const auto status = status_of(path, error);
  if (!status) return std::nullopt;
  return FileStat{unix_ms(status->st_mtim), static_cast<std::uint64_t>(status->st_size), S_ISDIR(status->st_mode)};
}

std::optional<std::string> parent_path(std::string_view path) {
  path = without_trailing_slashes(path);
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos || path == "/") return std::nullopt;
  if (slash == 0) return std::string("/");
  return std::string(without_trailing_slashes(path.substr(0, slash)));
}

Status make_dir_all(std::string_view path) {
  if (contains_nul(path)) return path_error(path, nul_path_reason);
  // Like `mkdir -p`: try the folder itself, and only when its parent is missing walk up to
  // the first ancestor that exists, then create downwards. No recursion, so any depth works.
  std::vector<std::string> missing;
  std::string current(without_trailing_slashes(path));
  for (;;) {
    const int error = make_one_dir(current);
    if (error == 0) break;
    auto parent = parent_path(current);
    if (error != ENOENT || !parent) return path_os_error(path, error);
    missing.push_back(std::move(current));
    current = std::move(*parent);
  }
  for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder) {
    if (const int error = make_one_dir(*folder); error != 0) return path_os_error(path, error);
  }
  return ok_status();
}

Status rename_path(std::string_view from, std::string_view to) {
  const auto rename_error = [&](std::string_view reason) {
    return Error{format_text("{} -> {}: {}", from, to, reason)};
  };
  if (contains_nul(from) || contains_nul(to)) return rename_error(nul_path_reason);
  if (::rename(std::string(from).c_str(), std::string(to).c_str()) != 0) return rename_error(last_os_error_text());
  return ok_status();
}

Status remove_path(std::string_view path) {
  if (contains_nul(path)) return path_error(path, nul_path_reason);
  // Without the trailing slash a link to a folder names the link itself, not its target.
  const std::string name(without_trailing_slashes(path));
  int error = 0;
  const auto status = status_of(path, error);
  if (!status) {
    // A link whose target is missing, unreachable or itself (a loop) is still a link: it
    // goes, and nothing of what it points at is touched.
    struct stat own {};
    if (::lstat(name.c_str(), &own) == 0 && S_ISLNK(own.st_mode)) {
      if (::unlink(name.c_str()) != 0) return path_os_error(path, errno);
      return ok_status();
    }
    return path_os_error(path, error);
  }
  if (S_ISDIR(status->st_mode)) {
    // remove_all reads each entry's own status, so links (the path itself included) are
    // removed as links and their targets are left alone.
    std::error_code failure;
    std::filesystem::remove_all(name, failure);
    if (failure) return path_error(path, os_error_text(failure));
    return ok_status();
  }
  if (::unlink(name.c_str()) != 0) return path_os_error(path, errno);
  return ok_status();
}

Result<std::string> canonicalize_path(std::string_view path) {
  if (contains_nul(path)) return path_error(path, nul_path_reason);
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(std::string(path).c_str(), nullptr), &std::free);
  if (!resolved) return path_os_error(path, errno);
  return std::string(resolved.get());
}

std::string_view path_presence(std::string_view path) {
  int error = 0;
  if (status_of(path, error)) return "exists";
  // ENOTDIR: a folder on the way is a file, so the path cannot be there either.
  if (error == ENOENT || error == ENOTDIR) return "missing";
  return "unknown";
}

std::optional<std::string> file_identity(std::string_view path) {
  int error = 0;
  const auto status = status_of(path, error);
  if (!status) return std::nullopt;
  return format_text("vol:{}:{}", static_cast<std::uint64_t>(status->st_dev), static_cast<std::uint64_t>(status->st_ino));
}

}  // namespace yeru::workspace
