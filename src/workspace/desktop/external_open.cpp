#include "workspace/desktop/external_open.hpp"

#include "core/ascii.hpp"
#include "core/file_name.hpp"
#include "core/utf8.hpp"
#include "workspace/file_access.hpp"
#include "workspace/path_operations.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace yeru::workspace {

namespace {

constexpr auto openable_extensions = std::to_array<std::string_view>({
    "docx", "docm", "doc", "xlsx", "xlsm", "xls", "xlsb", "csv", "tsv", "pptx",
    "pptm", "ppt", "rtf", "odt", "ods", "odp", "pdf", "html", "htm", "xhtml",
});

// The status following links, or the errno of the failure.
Result<struct stat, int> status_of(const std::string& path) {
  if (contains_nul(path)) return EINVAL;
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return errno;
  return status;
}

Status opened(const std::string& path, Status status) {
  if (!status) return path_error(path, status.error());
  return status;
}

}  // namespace

bool is_openable_extension(std::string_view extension) {
  const std::string lower = ascii_lowercase(extension);
  return std::find(openable_extensions.begin(), openable_extensions.end(), lower) != openable_extensions.end();
}

Status open_folder(platform::Opener& opener, const std::string& path) {
  TRY(make_dir_all(path));
  if (auto status = status_of(path); !status) return path_os_error(path, status.error());
  return opened(path, opener.show_folder(path));
}

Status open_external_file(platform::Opener& opener, const std::string& path) {
  const auto first = status_of(path);
  if (!first || !S_ISREG(first->st_mode)) return path_error(path, "not a file");
  const auto extension = file_extension(path);
  const std::string_view usable = extension && is_valid_utf8(*extension) ? *extension : std::string_view();
  if (!is_openable_extension(usable)) return path_error(path, "unsupported extension");
  if (auto again = status_of(path); !again) return path_os_error(path, again.error());
  return opened(path, opener.open_file(path));
}

framework::CommandResult open_folder_command(framework::CommandCall& call) {
  const auto path = TRY(call.require<std::string>("path"));
  TRY(open_folder(platform::system_opener(), path));
  return nullptr;
}

framework::CommandResult open_external_file_command(framework::CommandCall& call) {
  const auto path = TRY(call.require<std::string>("path"));
  TRY(open_external_file(platform::system_opener(), path));
  return nullptr;
}

}  // namespace yeru::workspace
