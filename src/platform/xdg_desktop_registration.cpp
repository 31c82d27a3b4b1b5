#include "platform/xdg_desktop_registration.hpp"

#include "core/io_error.hpp"
#include "core/stored_file.hpp"
#include "core/text_format.hpp"
#include "platform/xdg/default_handler.hpp"
#include "platform/xdg/desktop_entry.hpp"
#include "platform/xdg/mimeapps_edit.hpp"
#include "platform/xdg/xdg_dirs.hpp"

#include <glib.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace yeru::platform {

namespace {

// The names the entries show where a desktop lists them.
constexpr std::string_view uri_scheme_entry_name = "URL:Yeru Protocol";
constexpr std::string_view folder_entry_name = "用 Yeru 打开";

std::filesystem::path user_entry(const xdg::XdgDirs& dirs, std::string_view id) { return dirs.data_home / "applications" / id; }
std::filesystem::path user_mimeapps(const xdg::XdgDirs& dirs) { return dirs.config_home / "mimeapps.list"; }

Status write_entry(const std::filesystem::path& path, const xdg::EntryText& text) {
  return write_file_atomically(path, xdg::application_entry(text), 0644);
}

// Removal is best effort by design: what is left behind is only ever a dangling default.
void remove_entry(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// GIO, and with it the file managers built on it, finds the programs for a type through each
// applications folder's mimeinfo.cache, not by reading every entry, and xdg-mime falls back
// to it when no list names a default; the desktop's own tool rebuilds it. So every change of
// our entries rebuilds it: a cache that still lists a removed entry makes those tools name
// it. Where the tool is missing, only desktops that read the entries themselves see them;
// nothing else depends on it, so its failure is ignored.
void refresh_mime_cache(const std::filesystem::path& folder) {
  const std::string path = folder.string();
  gchar* argv[] = {const_cast<gchar*>("update-desktop-database"), const_cast<gchar*>("-q"),
                   const_cast<gchar*>(path.c_str()), nullptr};
  (void)g_spawn_sync(nullptr, argv, nullptr,
                     static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

std::string_view scheme_state_text(SchemeState state) {
  switch (state) {
    case SchemeState::current: return "current";
    case SchemeState::other: return "other";
    case SchemeState::none: break;
  }
  return "none";
}

Result<std::string> XdgDesktopRegistration::executable() const {
  if (m_options.executable) {
    std::error_code error;
    auto canonical = std::filesystem::weakly_canonical(*m_options.executable, error);
    return error ? *m_options.executable : canonical.string();
  }
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return Error{os_error_text(error)};
  return path.string();
}

Status XdgDesktopRegistration::set_folder_entry(bool enabled) {
  const auto dirs = xdg::current_xdg_dirs();
  const auto exe = TRY(executable());
  if (!enabled) {
    remove_entry(user_entry(dirs, folder_entry_id));
    refresh_mime_cache(dirs.data_home / "applications");
    return {};
  }
  TRY(xdg::check_nameable_program(exe));
  TRY(write_entry(user_entry(dirs, folder_entry_id),
                  {.name = std::string(folder_entry_name), .program = exe, .field_code = "%f", .mime_type = "inode/directory"}));
  refresh_mime_cache(dirs.data_home / "applications");
  return {};
}

Status XdgDesktopRegistration::set_uri_scheme(bool enabled) {
  const auto dirs = xdg::current_xdg_dirs();
  const auto list_path = user_mimeapps(dirs);
  if (!enabled) {
    // Our entry's file goes only once no list names it, so no default is left pointing at a
    // file that is gone. A list GLib refuses names nothing today, but may once it is mended.
    auto list = xdg::read_mimeapps(list_path);
    if (!list && xdg::mimeapps_may_name(list_path, uri_scheme_entry_id)) {
      return Error{format_text("{}; it names {}, which was kept", list.error(), uri_scheme_entry_id)};
    }
    if (list && xdg::withdraw(*list, uri_scheme_mime_type, uri_scheme_entry_id)) TRY(xdg::write_mimeapps(list_path, *list));
    remove_entry(user_entry(dirs, uri_scheme_entry_id));
    refresh_mime_cache(dirs.data_home / "applications");
    return {};
  }
  const auto exe = TRY(executable());
  TRY(xdg::check_nameable_program(exe));
  // The list is checked before anything is written, so a list that cannot be edited leaves
  // no entry behind either.
  auto list = TRY(xdg::read_mimeapps(list_path));
  if (auto made = xdg::make_default(list, uri_scheme_mime_type, uri_scheme_entry_id); !made) {
    return Error{format_text("{}: {}", list_path.string(), made.error())};
  }
  TRY(write_entry(user_entry(dirs, uri_scheme_entry_id), {.name = std::string(uri_scheme_entry_name),
                                                         .program = exe,
                                                         .field_code = "%u",
                                                         .mime_type = std::string(uri_scheme_mime_type)}));
  refresh_mime_cache(dirs.data_home / "applications");
  return xdg::write_mimeapps(list_path, list);
}

bool XdgDesktopRegistration::handled_here(std::string_view mime_type) const {
  const auto handler = xdg::default_handler(xdg::current_xdg_dirs(), mime_type);
  if (!handler || !handler->entry.program) return false;
  const auto exe = executable();
  if (!exe || exe->empty()) return false;
  return xdg::resolve_program(*handler->entry.program) == *exe;
}

SchemeState XdgDesktopRegistration::uri_scheme_state() {
  if (!xdg::default_handler(xdg::current_xdg_dirs(), uri_scheme_mime_type)) return SchemeState::none;
  return handled_here(uri_scheme_mime_type) ? SchemeState::current : SchemeState::other;
}

bool XdgDesktopRegistration::is_default_markdown_reader() { return handled_here(markdown_mime_type); }

DesktopRegistration& system_desktop_registration() {
  static XdgDesktopRegistration registration;
  return registration;
}

}  // namespace yeru::platform
