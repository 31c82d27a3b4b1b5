#pragma once
// Archives with any entry names, types and modes, written with libarchive's own writer: the
// hostile ones a careful archiver would never make ("..", absolute names, links out, FIFOs,
// setuid modes) as well as ordinary ones.

#include <sys/types.h>

#include <string>
#include <vector>

namespace yeru::tool_runtime::testing {

struct ArchiveItem {
  enum class Type { file, folder, symlink, hard_link, fifo, char_device };
  std::string name = {};
  Type type = Type::file;
  std::string content = {};  // files
  std::string link = {};     // symlink target or hard-link source
  mode_t mode = 0644;
};

enum class ArchiveForm { zip, zip_stored, tar_gz, tar };

// Writes the archive to `path`; an empty string on success, else libarchive's error.
std::string write_archive(const std::string& path, ArchiveForm form, const std::vector<ArchiveItem>& items);

}  // namespace yeru::tool_runtime::testing
