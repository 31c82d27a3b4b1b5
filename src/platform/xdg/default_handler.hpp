#pragma once
// Which installed application the desktop hands a MIME type (or a URI scheme, as
// x-scheme-handler/<scheme>) to, by the freedesktop MIME-applications rules: the defaults of
// the mimeapps.list files in their order, then their added associations, then any installed
// entry that lists the type, leaving out removed associations.

#include "platform/xdg/desktop_entry.hpp"
#include "platform/xdg/xdg_dirs.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace yeru::platform::xdg {

struct Handler {
  std::string desktop_id;
  std::filesystem::path path;
  InstalledEntry entry;
};

// The entry installed under this desktop id: the first application folder that has a file of
// that name decides (a hidden one there hides the others). None when it is not installed.
std::optional<Handler> find_installed(const XdgDirs& dirs, std::string_view desktop_id);

std::optional<Handler> default_handler(const XdgDirs& dirs, std::string_view mime_type);

}  // namespace yeru::platform::xdg
