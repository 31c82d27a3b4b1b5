#pragma once
// How the desktop hands things to the program: the handler of the program's URI scheme, an
// "Open With" entry for folders, and whether the program is the default reader of Markdown.
// The desktop's own files are the only state; nothing is registered unless asked for.

#include "core/result.hpp"

#include <string_view>

namespace yeru::platform {

// Who handles the scheme: nobody, this executable, or another program.
enum class SchemeState { none, current, other };

// "none", "current" or "other".
std::string_view scheme_state_text(SchemeState state);

class DesktopRegistration {
 public:
  virtual ~DesktopRegistration() = default;
  DesktopRegistration(const DesktopRegistration&) = delete;
  DesktopRegistration& operator=(const DesktopRegistration&) = delete;

  // Every operation reads and writes files of the user's desktop set-up and returns once they
  // are written; any thread, never two at once (the commands run on the main thread).

  // Adds or removes the folder entry. Removing never fails.
  virtual Status set_folder_entry(bool enabled) = 0;
  // Makes this executable the handler of the scheme, or withdraws it. Withdrawing never fails.
  virtual Status set_uri_scheme(bool enabled) = 0;
  // Never fails: what cannot be read counts as absent.
  virtual SchemeState uri_scheme_state() = 0;
  virtual bool is_default_markdown_reader() = 0;

 protected:
  DesktopRegistration() = default;
};

// The registration of this desktop (freedesktop entries for this executable).
DesktopRegistration& system_desktop_registration();

}  // namespace yeru::platform
