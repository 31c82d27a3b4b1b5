#pragma once
// The user's well-known folders.

#include <optional>
#include <string>

namespace yeru::platform {

class KnownFolders {
 public:
  virtual ~KnownFolders() = default;

  // The user's documents folder; none when the system names none. Any thread.
  virtual std::optional<std::string> documents() const = 0;
  // The user's home folder; none when the system cannot tell. Any thread.
  virtual std::optional<std::string> profile() const = 0;
};

// The folders of this user as the desktop configures them (XDG user folders).
const KnownFolders& system_known_folders();

}  // namespace yeru::platform
