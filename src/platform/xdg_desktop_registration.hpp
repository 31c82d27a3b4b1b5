#pragma once
// Desktop registration by the freedesktop rules, in the user's own folders only:
// - the scheme's handler is a hidden entry "com.yeru.editor-url.desktop" in
//   $XDG_DATA_HOME/applications for x-scheme-handler/yeru, made the default in
//   $XDG_CONFIG_HOME/mimeapps.list (edited line by line and replaced atomically, so other
//   programs' lines and comments stay; a file that does not parse is refused, not rewritten);
// - the folder entry "com.yeru.editor-folder.desktop" lists inode/directory, so file managers
//   offer it under "Open With"; it is never made the default;
// - "this executable" is a whole-path comparison of the program an entry starts (found on
//   $PATH when it has no folder, links resolved) with the running executable.
// The folders come from the environment on every call.

#include "platform/desktop_registration.hpp"

#include <optional>
#include <string>

namespace yeru::platform {

inline constexpr std::string_view uri_scheme_entry_id = "com.yeru.editor-url.desktop";
inline constexpr std::string_view folder_entry_id = "com.yeru.editor-folder.desktop";
inline constexpr std::string_view uri_scheme_mime_type = "x-scheme-handler/yeru";
inline constexpr std::string_view markdown_mime_type = "text/markdown";

struct XdgRegistrationOptions {
  // The program the entries start; none: the running executable (/proc/self/exe).
  std::optional<std::string> executable;
};

class XdgDesktopRegistration final : public DesktopRegistration {
 public:
  explicit XdgDesktopRegistration(XdgRegistrationOptions options = {}) : m_options(std::move(options)) {}

  Status set_folder_entry(bool enabled) override;
  Status set_uri_scheme(bool enabled) override;
  SchemeState uri_scheme_state() override;
  bool is_default_markdown_reader() override;

 private:
  Result<std::string> executable() const;
  // Whether the type's handler starts this executable.
  bool handled_here(std::string_view mime_type) const;

  XdgRegistrationOptions m_options;
};

}  // namespace yeru::platform
