#pragma once
// The known folders of an XDG desktop, through GLib: the documents folder of the user's
// folder configuration (user-dirs.dirs) and the home folder.

#include "platform/known_folders.hpp"

namespace yeru::platform {

class XdgKnownFolders final : public KnownFolders {
 public:
  std::optional<std::string> documents() const override;
  std::optional<std::string> profile() const override;
};

}  // namespace yeru::platform
