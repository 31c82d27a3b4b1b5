/*
 * Finds a path's name and extension by searching backwards; the results are views into the
 * caller's text and must not outlive it.
 */
#include "core/file_name.hpp"

namespace yeru {

std::string_view file_name_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::optional<std::string_view> file_extension(std::string_view path) {
  // Searching the name alone keeps folder dots out: "a.b/c" has no extension.
  const std::string_view name = file_name_of(path);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

}  // namespace yeru
