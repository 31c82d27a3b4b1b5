#include "platform/xdg/identity_entry.hpp"

#include "core/io_error.hpp"
#include "core/stored_file.hpp"
#include "core/text_format.hpp"
#include "core/utf8.hpp"
#include "platform/xdg/desktop_entry.hpp"
#include "platform/xdg/key_file_lines.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace yeru::platform::xdg {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view entry_group = "Desktop Entry";

std::string entry_file_name(const ProgramIdentity& identity) { return identity.id + ".desktop"; }

// What stands at our place in the user's applications folder decides, when anything does.
IdentityEntryOutcome judge_user_entry(const fs::path& path, const std::string& executable) {
  struct stat status {};
  // A link (kept by a dot-file manager) or anything else but a file is not ours to replace.
  if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return IdentityEntryOutcome::installed;
  const auto text = read_regular_file(path);
  if (!text) return IdentityEntryOutcome::installed;
  const auto file = KeyFileLines::parse(*text);
  if (!file || !file->is_true(entry_group, identity_mark_key)) return IdentityEntryOutcome::installed;
  // Ours, unless the user hid it since (Hidden=true means deleted).
  if (file->is_true(entry_group, "Hidden")) return IdentityEntryOutcome::installed;
  const auto exec = file->value(entry_group, "Exec");
  const auto arguments = exec ? exec_arguments(*exec) : std::nullopt;
  if (arguments && !arguments->empty() && resolve_program(arguments->front()) == executable) {
    return IdentityEntryOutcome::current;
  }
  return IdentityEntryOutcome::written;
}

IdentityEntryOutcome decide(const XdgDirs& dirs, const ProgramIdentity& identity, const std::string& executable) {
  const auto name = entry_file_name(identity);
  std::error_code error;
  const fs::path user_path = dirs.data_home / "applications" / name;
  if (fs::symlink_status(user_path, error).type() != fs::file_type::not_found) {
    return judge_user_entry(user_path, executable);
  }
  for (const auto& folder : dirs.data_dirs) {
    if (fs::symlink_status(folder / "applications" / name, error).type() != fs::file_type::not_found) {
      return IdentityEntryOutcome::installed;
    }
  }
  return IdentityEntryOutcome::written;
}

// The icon's path, once written; empty when there is none to write or it cannot be named.
Result<std::string> write_icon(const XdgDirs& dirs, const ProgramIdentity& identity) {
  if (identity.icon_png.empty()) return std::string();
  const fs::path path = dirs.data_home / "icons" / (identity.id + ".png");
  if (!is_valid_utf8(path.string())) return std::string();
  const std::string_view bytes(reinterpret_cast<const char*>(identity.icon_png.data()), identity.icon_png.size());
  TRY(write_file_atomically(path, bytes, 0644));
  return path.string();
}

}  // namespace

std::string identity_entry_text(const ProgramIdentity& identity, std::string_view executable,
                                std::string_view icon_path) {
  std::string text = format_text(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name={}\n"
      "Exec={}\n",
      escape_string_value(identity.name), exec_value(executable, ""));
  if (!icon_path.empty()) text += format_text("Icon={}\n", escape_string_value(icon_path));
  // Only for the desktop to name and match the windows: the program is not offered in menus
  // from here, and it opens no type.
  text += format_text(
      "StartupWMClass={}\n"
      "NoDisplay=true\n"
      "{}=true\n",
      escape_string_value(identity.window_class), identity_mark_key);
  return text;
}

Result<IdentityEntryOutcome> ensure_identity_entry(const XdgDirs& dirs, const ProgramIdentity& identity,
                                                   const std::string& executable) {
  TRY(check_nameable_program(executable));
  const auto outcome = decide(dirs, identity, executable);
  if (outcome != IdentityEntryOutcome::written) return outcome;
  const std::string icon_path = TRY(write_icon(dirs, identity));
  TRY(write_file_atomically(dirs.data_home / "applications" / entry_file_name(identity),
                            identity_entry_text(identity, executable, icon_path), 0644));
  return outcome;
}

Result<IdentityEntryOutcome> ensure_identity_entry(const ProgramIdentity& identity) {
  std::error_code error;
  const auto executable = fs::read_symlink("/proc/self/exe", error);
  if (error) return Error{format_text("the program's path is unknown: {}", os_error_text(error))};
  return ensure_identity_entry(current_xdg_dirs(), identity, executable.string());
}

}  // namespace yeru::platform::xdg
