/*
 * Checks a path on disk and then hands it to the desktop's opener, for a folder (created first if
 * needed) or for a file of a listed type. A failed check ends the command at once with its error,
 * before the opener is asked. Otherwise the command returns without a result, and the opener's
 * callback settles the call through the resolver.
 */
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
  // `c_str()` ends at the first NUL, so without this "a.pdf", NUL, "x" would be looked up as
  // "a.pdf".
  if (contains_nul(path)) return EINVAL;
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return errno;
  return status;
}

// Settles the call from the opener's answer, with the path in front of the desktop's text.
platform::OpenDone settle_opened(const Resolver& resolver, const std::string& path) {
  // Captures copies, because the callback may run after the command and its locals are gone.
  return [resolver, path](Status status) {
    if (!status) return (void)resolver.reject(path_error(path, status.error()).text);
    resolver.resolve_null();
  };
}

}  // namespace

bool is_openable_extension(std::string_view extension) {
  // The list is lowercase and without dots, so "PDF" matches and ".pdf" does not.
  const std::string lower = ascii_lowercase(extension);
  return std::find(openable_extensions.begin(), openable_extensions.end(), lower) != openable_extensions.end();
}

Status prepare_folder(const std::string& path) {
  TRY(make_dir_all(path));
  if (auto status = status_of(path); !status) return path_os_error(path, status.error());
  return ok_status();
}

Status check_external_file(const std::string& path) {
  const auto first = status_of(path);
  // Comes before the extension test, so a missing path or a directory named "x.pdf" is answered
  // with "not a file".
  if (!first || !S_ISREG(first->st_mode)) return path_error(path, "not a file");
  const auto extension = file_extension(path);
  // A missing or non-UTF-8 extension becomes an empty one, which is not in the list and is refused
  // below.
  const std::string_view usable = extension && is_valid_utf8(*extension) ? *extension : std::string_view();
  if (!is_openable_extension(usable)) return path_error(path, "unsupported extension");
  // A file that vanished since the first look is reported with the system's error.
  if (auto again = status_of(path); !again) return path_os_error(path, again.error());
  return ok_status();
}

// Both answer once the desktop took the request (or refused it), from the opener's callback:
// the window thread goes on meanwhile.
framework::CommandResult open_folder_command(framework::CommandCall& call) {
  const auto path = TRY(call.require<std::string>("path"));
  TRY(prepare_folder(path));
  platform::system_opener().show_folder(path, settle_opened(call.resolver, path));
  return framework::AnswerLater{};
}

framework::CommandResult open_external_file_command(framework::CommandCall& call) {
  const auto path = TRY(call.require<std::string>("path"));
  TRY(check_external_file(path));
  platform::system_opener().open_file(path, settle_opened(call.resolver, path));
  return framework::AnswerLater{};
}

}  // namespace yeru::workspace
