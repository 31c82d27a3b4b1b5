/*
 * Picks a base from the known folders, creates the app folder inside it and answers with its path.
 * The workspace folder has a second base to fall back on, the notes folder has none; the commands
 * run the same functions on the system's own folders.
 */
#include "workspace/desktop/default_folders.hpp"

#include "core/utf8.hpp"
#include "workspace/path_operations.hpp"

#include <filesystem>
#include <optional>
#include <vector>

namespace yeru::workspace {

namespace {

struct Candidate {
  std::string base_folder;
  const char* base_word;
};

std::string app_folder_in(const std::string& base) {
  return (std::filesystem::path(base) / std::string(app_folder_name)).string();
}

}  // namespace

Result<Json> default_vault_dir(const platform::KnownFolders& folders) {
  std::vector<Candidate> candidates;
  if (auto documents = folders.documents()) candidates.push_back({std::move(*documents), "documents"});
  if (auto home = folders.profile()) candidates.push_back({std::move(*home), "home"});
  if (candidates.empty()) return Error{"no writable home directory"};
  std::optional<Error> last_failure;
  for (const Candidate& candidate : candidates) {
    const std::string folder = app_folder_in(candidate.base_folder);
    if (auto made = make_dir_all(folder); !made) {
      // A failure only moves on to the next base: if /home/a/Documents cannot take the folder,
      // /home/a/Yeru is tried and the answer says "home".
      last_failure = std::move(made).take_error();
      continue;
    }
    return Json{{"path", to_valid_utf8(folder)}, {"base", candidate.base_word}};
  }
  // Holds an error by now, since the list is not empty and each pass either returns or stores one;
  // the caller sees the last base's failure.
  return std::move(*last_failure);
}

Result<std::string> mobile_notes_dir(const platform::KnownFolders& folders) {
  const auto documents = folders.documents();
  if (!documents) return Error{"unknown path"};
  const std::string folder = app_folder_in(*documents);
  TRY(make_dir_all(folder));
  return to_valid_utf8(folder);
}

framework::CommandResult default_vault_dir_command(framework::CommandCall&) {
  return TRY(default_vault_dir(platform::system_known_folders()));
}

framework::CommandResult mobile_notes_dir_command(framework::CommandCall&) {
  return Json(TRY(mobile_notes_dir(platform::system_known_folders())));
}

}  // namespace yeru::workspace
