#pragma once
// The temporary folder of one download attempt, ".tmp-{id}-{pid}-{nanoseconds}" in the tool
// folder, holding the downloaded `archive` and the `unpacked` tree.

#include "core/result.hpp"

#include <filesystem>
#include <string_view>

namespace yeru::tool_runtime::detail {

class DownloadFolder {
 public:
  DownloadFolder() = default;
  // Creates folder + "unpacked" (a leftover of the same name is removed first).
  static Result<DownloadFolder> create(const std::filesystem::path& tool_folder, std::string_view tool_id);

  const std::filesystem::path& path() const { return m_path; }
  std::filesystem::path archive() const { return m_path / "archive"; }
  std::filesystem::path unpacked() const { return m_path / "unpacked"; }
  // Removes the folder with its contents (errors ignored); nothing when none was created.
  void remove();

 private:
  std::filesystem::path m_path;
};

// Removes the temporary folders of this tool left by processes that no longer run, and by an
// earlier process that had this one's id (named before this process's first download). The
// folders of this process's own downloads, several of which may run at once, are left alone.
void remove_stale_download_folders(const std::filesystem::path& tool_folder, std::string_view tool_id);

}  // namespace yeru::tool_runtime::detail
