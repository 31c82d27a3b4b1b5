#include "platform/gio_opener.hpp"

#include <gio/gio.h>

#include <string>

namespace yeru::platform {

namespace {

// The file manager answers once it has the request; one that hangs must not hold the
// calling thread much longer than a person would wait for a window.
constexpr int file_manager_timeout_ms = 10000;

std::string take_message(GError* error, const char* fallback) {
  if (error == nullptr) return fallback;
  std::string text = error->message;
  g_error_free(error);
  return text;
}

Status show_with_file_manager(const std::string& uri) {
  GError* error = nullptr;
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) return Error{take_message(error, "no session bus")};
  const gchar* uris[] = {uri.c_str(), nullptr};
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowFolders", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, file_manager_timeout_ms,
      nullptr, &error);
  if (reply == nullptr) return Error{take_message(error, "the file manager did not answer")};
  return ok_status();
}

Status launch_default_for_type(const char* content_type, GFile* file) {
  g_autoptr(GAppInfo) application = g_app_info_get_default_for_type(content_type, FALSE);
  if (application == nullptr) {
    return Error{std::string("no application is set to open files of type ") + content_type};
  }
  GList files{file, nullptr, nullptr};
  GError* error = nullptr;
  if (!g_app_info_launch(application, &files, nullptr, &error)) {
    return Error{take_message(error, "the application could not be started")};
  }
  return ok_status();
}

}  // namespace

Status GioOpener::show_folder(const std::string& path) {
  g_autoptr(GFile) folder = g_file_new_for_path(path.c_str());
  g_autofree char* uri = g_file_get_uri(folder);
  if (show_with_file_manager(uri)) return ok_status();
  // No file manager on the bus: the application the desktop opens folders with.
  return launch_default_for_type("inode/directory", folder);
}

Status GioOpener::open_file(const std::string& path) {
  g_autoptr(GFile) file = g_file_new_for_path(path.c_str());
  g_autofree char* name = g_file_get_basename(file);
  // The name alone: no data is passed, so nothing in the file can change the choice.
  g_autofree char* content_type = g_content_type_guess(name, nullptr, 0, nullptr);
  return launch_default_for_type(content_type, file);
}

Opener& system_opener() {
  static GioOpener opener;
  return opener;
}

}  // namespace yeru::platform
