#pragma once
// The program's identity for the desktop: the entry "<id>.desktop" that gives its windows a
// name and an icon and lets the desktop match them to the program (StartupWMClass is the
// class the windows carry). Start-up writes it to $XDG_DATA_HOME/applications when no entry of
// that id is installed in any XDG data folder, or when the one written here earlier names
// another executable (the program moved). An entry a package or the user put there is never
// replaced, and nothing outside the user's own folders is ever written.

#include "core/result.hpp"
#include "platform/xdg/xdg_dirs.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace yeru::platform::xdg {

// The key that marks an entry as written by this program at start-up (and so ours to renew).
inline constexpr std::string_view identity_mark_key = "X-Yeru-Identity";

struct ProgramIdentity {
  std::string id;            // "com.yeru.editor": the entry is "<id>.desktop"
  std::string name;          // what the desktop shows
  std::string window_class;  // the class part of the windows' WM_CLASS
  std::span<const std::uint8_t> icon_png = {};  // none: the entry names no icon
};

enum class IdentityEntryOutcome {
  written,    // written (again)
  current,    // ours, naming this executable
  installed,  // another entry of that id decides: a package's, the user's own, or a hidden one
};

// The entry's text for `executable` with the icon at `icon_path` (empty: no Icon line).
std::string identity_entry_text(const ProgramIdentity& identity, std::string_view executable,
                                std::string_view icon_path);

// Decides and writes. The icon goes to "$XDG_DATA_HOME/icons/<id>.png" (where icon themes
// also look for unthemed icons) and the entry names it by its path. An executable whose path
// is not UTF-8 cannot be named in an entry: that is an error, and nothing is written.
Result<IdentityEntryOutcome> ensure_identity_entry(const XdgDirs& dirs, const ProgramIdentity& identity,
                                                   const std::string& executable);

// The same for this process: the environment's folders and the running executable.
Result<IdentityEntryOutcome> ensure_identity_entry(const ProgramIdentity& identity);

}  // namespace yeru::platform::xdg
