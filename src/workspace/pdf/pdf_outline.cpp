#include "workspace/pdf/pdf_outline.hpp"

#include "workspace/pdf/detail/outline_rewrite.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace yeru::workspace {

namespace {

// The file a path names: the final target of a link, so that rewriting never turns the
// link into a file of its own.
std::string resolved_target(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return path;
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : path;
}

}  // namespace

Status write_pdf_outline(const std::string& path, const std::vector<PdfBookmark>& bookmarks,
                         const DocumentInfo& info) {
  const std::string target = resolved_target(path);
  return detail::rewrite_outline({.source = path,
                                  .description = path,
                                  .target = target,
                                  .mode = std::nullopt,
                                  .bookmarks = bookmarks,
                                  .info = info});
}

Status write_pdf_outline_to(const std::string& source_path, const std::string& target, mode_t mode,
                            const std::vector<PdfBookmark>& bookmarks, const DocumentInfo& info) {
  const std::string final_target = resolved_target(target);
  struct stat existing {};
  if (::stat(final_target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) mode = existing.st_mode & 07777;
  // A message about the document names the file it becomes, not the one it came through.
  return detail::rewrite_outline({.source = source_path,
                                  .description = target,
                                  .target = final_target,
                                  .mode = mode,
                                  .bookmarks = bookmarks,
                                  .info = info});
}

}  // namespace yeru::workspace
