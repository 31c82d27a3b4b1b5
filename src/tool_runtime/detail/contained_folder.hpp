#pragma once
// Writing below one folder without ever leaving it or passing through a link: every folder on
// the way is opened relative to the one before it with O_NOFOLLOW, so a link planted by an
// earlier entry (or by anyone else) stops the write instead of redirecting it.

#include "core/file_descriptor.hpp"
#include "core/result.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace yeru::tool_runtime::detail {

// A relative path as its plain parts (no ".", "..", empty part or NUL; the caller has
// checked that).
using PathParts = std::vector<std::string>;

enum class Refusal { none, passes_through_link };

// The walk openat2 does with RESOLVE_BENEATH, by hand (where the kernel lacks openat2): every
// link on the way is read and its target walked in its place; a ".." above the top or an
// absolute target leaves the folder. True when `parts` resolves beneath `root` or nowhere.
bool walk_beneath(int root, const PathParts& parts);

class ContainedFolder {
 public:
  static Result<ContainedFolder> open(const std::filesystem::path& folder);

  // The folder `parts` (created with its missing ancestors, mode 0755), opened.
  // A link on the way answers Refusal::passes_through_link in `refusal`.
  Result<FileDescriptor> make_folders(const PathParts& parts, Refusal& refusal);
  // Opens (creating or truncating) the regular file `parts`; never through a link.
  Result<FileDescriptor> create_file(const PathParts& parts, mode_t mode, Refusal& refusal);
  Status make_symlink(const PathParts& parts, const std::string& target, Refusal& refusal);
  // A hard link at `parts` to the regular file `existing`, both inside the folder.
  Status make_hard_link(const PathParts& parts, const PathParts& existing, Refusal& refusal);
  // Adds the run bits (where the read bits are set) to the regular file `parts`.
  Status make_executable(const PathParts& parts, Refusal& refusal);
  // Whether the path `parts`, links and all, resolves beneath the folder as the kernel resolves
  // it (openat2 with RESOLVE_BENEATH, or the same walk by hand where the kernel lacks it): a
  // chain of links each harmless alone may still lead out. A path that leads nowhere (a
  // missing part, a loop of links) stays beneath.
  bool resolves_beneath(const PathParts& parts) const;
  int descriptor() const { return m_root.get(); }

 private:
  explicit ContainedFolder(FileDescriptor root) : m_root(std::move(root)) {}
  // The parent folder of `parts`, created if missing; reuses the last one opened.
  Result<int> parent_of(const PathParts& parts, Refusal& refusal);

  FileDescriptor m_root;
  PathParts m_cached_parent;
  FileDescriptor m_cached_parent_fd;
};

}  // namespace yeru::tool_runtime::detail
