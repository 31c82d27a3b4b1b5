/*
 * Hands on GLib's documents and home folders as strings of the caller's own, with none for a null
 * or relative path, through one shared instance built on first use.
 */
#include "platform/xdg_known_folders.hpp"

#include <glib.h>

namespace yeru::platform {

namespace {

std::optional<std::string> absolute_folder(const char* path) {
  if (path == nullptr || path[0] != '/') return std::nullopt;
  return std::string(path);
}

}  // namespace

std::optional<std::string> XdgKnownFolders::documents() const {
  return absolute_folder(g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS));
}

std::optional<std::string> XdgKnownFolders::profile() const { return absolute_folder(g_get_home_dir()); }

const KnownFolders& system_known_folders() {
  static const XdgKnownFolders folders;
  return folders;
}

}  // namespace yeru::platform
