/*
 * Turns the XDG environment variables into absolute folders, then into ordered search lists.
 * current_xdg_dirs takes the snapshot; mimeapps_lists and application_dirs work from that value
 * alone, without reading the environment or checking that a path exists. The user's folder comes
 * before the system ones, so a caller that stops at its first match prefers the user's choice.
 */
#include "platform/xdg/xdg_dirs.hpp"

#include "core/ascii.hpp"

#include <cstdlib>
#include <optional>
#include <string_view>

namespace yeru::platform::xdg {

namespace {

// Relative values are invalid by the base-folder rules and are ignored.
std::optional<std::filesystem::path> absolute_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

// Empty parts are dropped: "a::b" gives "a" and "b". A last part without a separator ends at
// text.size(), which puts start one past it and ends the loop.
std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  for (std::size_t start = 0; start <= text.size();) {
    auto end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) parts.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// The fallback stands in only for an unset or empty variable; relative parts of a set one are
// dropped without it.
std::vector<std::filesystem::path> folder_list(const char* name, std::string_view fallback) {
  const char* value = std::getenv(name);
  std::vector<std::filesystem::path> folders;
  for (const auto& part : split(value != nullptr && value[0] != '\0' ? value : fallback, ':')) {
    // split yields no empty part, so front() has a character to read.
    if (part.front() == '/') folders.emplace_back(part);
  }
  return folders;
}

}  // namespace

XdgDirs current_xdg_dirs() {
  const char* home_value = std::getenv("HOME");
  const std::filesystem::path home = home_value != nullptr ? home_value : "/";
  XdgDirs dirs;
  dirs.config_home = absolute_variable("XDG_CONFIG_HOME").value_or(home / ".config");
  dirs.data_home = absolute_variable("XDG_DATA_HOME").value_or(home / ".local" / "share");
  dirs.config_dirs = folder_list("XDG_CONFIG_DIRS", "/etc/xdg");
  dirs.data_dirs = folder_list("XDG_DATA_DIRS", "/usr/local/share:/usr/share");
  const char* desktops = std::getenv("XDG_CURRENT_DESKTOP");
  for (const auto& desktop : split(desktops != nullptr ? desktops : "", ':')) dirs.desktops.push_back(ascii_lowercase(desktop));
  return dirs;
}

std::vector<std::filesystem::path> mimeapps_lists(const XdgDirs& dirs) {
  std::vector<std::filesystem::path> lists;
  const auto add_folder = [&](const std::filesystem::path& folder) {
    // The folder outranks the desktop name: with desktops "ubuntu" and "gnome", a folder gives
    // ubuntu-mimeapps.list, gnome-mimeapps.list and mimeapps.list before the next folder is looked
    // at.
    for (const auto& desktop : dirs.desktops) lists.push_back(folder / (desktop + "-mimeapps.list"));
    lists.push_back(folder / "mimeapps.list");
  };
  add_folder(dirs.config_home);
  for (const auto& folder : dirs.config_dirs) add_folder(folder);
  add_folder(dirs.data_home / "applications");
  for (const auto& folder : dirs.data_dirs) add_folder(folder / "applications");
  return lists;
}

std::vector<std::filesystem::path> application_dirs(const XdgDirs& dirs) {
  std::vector<std::filesystem::path> folders{dirs.data_home / "applications"};
  for (const auto& folder : dirs.data_dirs) folders.push_back(folder / "applications");
  return folders;
}

}  // namespace yeru::platform::xdg
