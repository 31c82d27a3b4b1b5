#pragma once
// The checks of catalog values that become paths, shared by both catalog readers.

#include <string_view>

namespace yeru::tool_runtime::detail {

// `id` and `version` name folders of their own: one plain name each.
inline bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// `entry` is joined below the install folder: relative, no "..", no empty part, no NUL.
inline bool is_contained_path(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return false;
  std::size_t start = 0;
  for (;;) {
    const auto slash = path.find('/', start);
    const auto part = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

}  // namespace yeru::tool_runtime::detail
