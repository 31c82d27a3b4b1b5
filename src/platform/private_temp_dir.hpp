#pragma once
// The program's private per-user temporary folder. The shared /tmp would let another user
// plant links where the program writes, so the folder lives in the user's runtime folder
// when there is one, and otherwise in /tmp under a name with the user id, and is checked
// every time it is handed out: a real folder (not a link), owned by the user, mode 0700.
// It holds the program's own files (the single instance's lock and socket, logs); the front
// end gets a scratch folder of its own inside it, which it may empty or remove at will.

#include "core/result.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace yeru::platform {

// Where the folder is made; the program reads these from its environment, tests supply
// their own.
struct TempDirSources {
  std::optional<std::string> runtime_dir;  // $XDG_RUNTIME_DIR
  std::string shared_temp = "/tmp";
  uid_t uid = 0;
};

// The sources of this process: its environment and its real user id.
TempDirSources current_temp_dir_sources();

// The folder's path for these sources: "<runtime_dir>/yeru" when the runtime folder is an
// absolute path to an existing folder owned by the user, else "<shared_temp>/yeru-<uid>".
std::string private_temp_dir_path(const TempDirSources& sources);

// Creates the folder if needed, checks it and answers its path; a failure is
// "{path}: {reason}". Any thread.
Result<std::string> ensure_private_temp_dir(const TempDirSources& sources);

// The same for this process's own sources.
Result<std::string> ensure_private_temp_dir();

// The front end's scratch folder, "<private folder>/scratch": created (the private folder
// too) and checked as the private folder is, and answered. Any thread.
inline constexpr std::string_view scratch_dir_name = "scratch";
Result<std::string> ensure_scratch_dir(const TempDirSources& sources);
Result<std::string> ensure_scratch_dir();

}  // namespace yeru::platform
