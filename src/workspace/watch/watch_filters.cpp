/*
 * Decides which changed paths reach the front end and cuts them down to relative form. The root,
 * UTF-8 and ignored-name checks serve both event callbacks; the workspace filter adds its rule on
 * extensions and folders on top of them. Nothing here keeps state between calls.
 */
#include "workspace/watch/watch_filters.hpp"

#include "core/file_name.hpp"
#include "core/utf8.hpp"
#include "workspace/name_filters.hpp"

#include <sys/stat.h>

namespace yeru::workspace {

namespace {

bool is_folder_now(std::string_view path) {
  struct stat status {};
  return stat(std::string(path).c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

// Tests "a/b" as "a", then "b"; the last component is the one with no slash after it.
bool has_ignored_component(std::string_view relative_path) {
  std::size_t start = 0;
  for (;;) {
    const auto slash = relative_path.find('/', start);
    const auto end = slash == std::string_view::npos ? relative_path.size() : slash;
    if (is_ignored_name(relative_path.substr(start, end - start))) return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

// Root /srv/n with event /srv/n/a/b leaves "/a/b", then "a/b"; an event for the root itself leaves
// "".
std::optional<std::string> workspace_relative_path(std::string_view canonical_root, std::string_view event_path) {
  if (!event_path.starts_with(canonical_root)) return std::nullopt;
  std::string_view rest = event_path.substr(canonical_root.size());
  // Whole components only: /notes is not below /no. The root "/" already ends in one.
  if (!rest.empty() && !canonical_root.ends_with('/')) {
    if (rest.front() != '/') return std::nullopt;
    rest.remove_prefix(1);
  }
  if (!is_valid_utf8(rest) || has_ignored_component(rest)) return std::nullopt;
  return std::string(rest);
}

std::optional<std::string> filter_workspace_event_path(std::string_view canonical_root, bool structural,
                                                       std::string_view event_path) {
  auto relative = workspace_relative_path(canonical_root, event_path);
  if (!relative) return std::nullopt;
  // The cheap tests come first: the file system is asked, by absolute path, only for a structural
  // change to a name whose extension is not supported.
  if (has_supported_extension(*relative)) return relative;
  if (!structural) return std::nullopt;
  if (!file_extension(*relative) || is_folder_now(event_path)) return relative;
  return std::nullopt;
}

}  // namespace yeru::workspace
