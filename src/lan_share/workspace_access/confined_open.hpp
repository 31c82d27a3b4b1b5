#pragma once
// Opening what a write reaches so that it can never land outside the share root. The path
// rules resolve a client's path by name; between that check and the open, a local program
// could swap a folder on the way for a link to anywhere. So the resolved folder is opened
// from the root's open folder one plain name at a time, never following a link, and the
// file, its conflict copies and everything else a write touches are opened inside that
// folder. A swap in between makes the open fail; it never redirects it.
//
// Everything here touches the file system: call it off the network threads.

#include "core/file_descriptor.hpp"
#include "lan_share/http/api_answer.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace yeru::lan_share {

struct ShareState;

// The place a write goes.
struct WriteTarget {
  FileDescriptor folder;  // the folder that holds the file, opened beneath the root
  std::string name;       // the file's name in that folder
  // The file's path from the root with every link resolved, "/" separated: the one name of
  // the file whatever spelling or link reached it.
  std::string relative_path;
  std::string relative_folder;  // the same for the folder, "" for the root
};

// The folder at `relative` (a path from the root with no links in it) opened beneath the
// root. 404 "目录不存在" when a name is missing; 403 "路径越界" when one is not a plain
// folder (a link planted since the path was resolved).
Result<FileDescriptor, ApiError> open_folder_beneath(const ShareState& share, const std::filesystem::path& relative);

// A client's write path resolved by the path rules (resolve_write_path) and its folder
// opened beneath the root.
Result<WriteTarget, ApiError> open_write_target(const ShareState& share, std::string_view client_path);

// The path from the root, links resolved, of an existing entry: the key of its edit lock.
// The path rules' answers for a path that resolves to nothing.
Result<std::string, ApiError> resolved_relative_path(const ShareState& share, std::string_view client_path);

}  // namespace yeru::lan_share
