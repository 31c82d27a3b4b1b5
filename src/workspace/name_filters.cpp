/*
 * Judges names by their text alone, without asking the disk. The two tests are independent:
 * ".draft.md" is ignored by one and supported by the other, so a caller that needs both must ask
 * both.
 */
#include "workspace/name_filters.hpp"

#include "core/ascii.hpp"
#include "core/file_name.hpp"
#include "core/utf8.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace yeru::workspace {

namespace {

// Entries must be lower case, since only the path's extension is folded.
constexpr std::array<std::string_view, 36> supported_extensions = {
    "md",   "mkd",  "txt",  "png",  "jpg",  "gif",  "svg",  "bmp",   "ico",     "pdf",  "doc",  "rtf",
    "odt",  "xls",  "csv",  "tsv",  "ods",  "ppt",  "odp",  "htm",   "mkdn",    "mdwn", "text", "jpeg",
    "webp", "avif", "docx", "docm", "xlsx", "xlsm", "xlsb", "pptx",  "pptm",    "html", "mdown", "markdown",
};

// The length of "markdown". A longer entry would never match until this is raised.
constexpr std::size_t longest_extension = 8;

}  // namespace

bool is_ignored_name(std::string_view name) {
  if (name.empty()) return false;
  return name.front() == '.' || name == "__MACOSX" || name == "__pycache__" || name == "node_modules";
}

bool has_supported_extension(std::string_view path) {
  const auto extension = file_extension(path);
  // Long extensions are turned away before the folded copy is made.
  if (!extension || extension->empty() || extension->size() > longest_extension || !is_valid_utf8(*extension)) {
    return false;
  }
  const std::string folded = ascii_lowercase(*extension);
  return std::find(supported_extensions.begin(), supported_extensions.end(), folded) != supported_extensions.end();
}

}  // namespace yeru::workspace
