#pragma once
// The XDG base folders, read from the environment on every call: GLib keeps the first values
// it sees for the life of the process, and the desktop's own tools (xdg-mime, gio) read the
// environment afresh, so the program must agree with them, not with a stale copy.

#include <filesystem>
#include <string>
#include <vector>

namespace yeru::platform::xdg {

struct XdgDirs {
  std::filesystem::path config_home;               // $XDG_CONFIG_HOME, else ~/.config
  std::filesystem::path data_home;                 // $XDG_DATA_HOME, else ~/.local/share
  std::vector<std::filesystem::path> config_dirs;  // $XDG_CONFIG_DIRS, else /etc/xdg
  std::vector<std::filesystem::path> data_dirs;    // $XDG_DATA_DIRS, else /usr/local/share, /usr/share
  std::vector<std::string> desktops;               // $XDG_CURRENT_DESKTOP, lower case
};

XdgDirs current_xdg_dirs();

// The mimeapps.list files in the order the desktop consults them, most important first.
std::vector<std::filesystem::path> mimeapps_lists(const XdgDirs& dirs);
// The folders that hold installed desktop entries, most important first.
std::vector<std::filesystem::path> application_dirs(const XdgDirs& dirs);

}  // namespace yeru::platform::xdg
