#include "platform/gio_opener.hpp"

#include "platform/detail/glib_loop_thread.hpp"

#include <gio/gio.h>

#include <memory>
#include <string>

namespace yeru::platform {

namespace {

// The file manager answers once it has the request; one that hangs is given up on after as
// long as a person would wait for a window, and the default application takes over.
constexpr int file_manager_timeout_ms = 10000;

std::string take_message(GError* error, const char* fallback) {
  if (error == nullptr) return fallback;
  std::string text = error->message;
  g_error_free(error);
  return text;
}

// One request, carried through its asynchronous steps and freed at its last one.
struct Request {
  std::string uri;
  OpenDone done;
};
using RequestPtr = std::unique_ptr<Request>;

void on_launched(GObject* source, GAsyncResult* result, gpointer data) {
  const RequestPtr request(static_cast<Request*>(data));
  GError* error = nullptr;
  if (!g_app_info_launch_uris_finish(G_APP_INFO(source), result, &error)) {
    return request->done(Error{take_message(error, "the application could not be started")});
  }
  request->done(ok_status());
}

void launch_default_for_type(const char* content_type, RequestPtr request) {
  g_autoptr(GAppInfo) application = g_app_info_get_default_for_type(content_type, FALSE);
  if (application == nullptr) {
    return request->done(Error{std::string("no application is set to open files of type ") + content_type});
  }
  GList uris{request->uri.data(), nullptr, nullptr};
  g_app_info_launch_uris_async(application, &uris, nullptr, nullptr, &on_launched, request.release());
}

void on_shown(GObject* source, GAsyncResult* result, gpointer data) {
  RequestPtr request(static_cast<Request*>(data));
  g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
  if (reply != nullptr) return request->done(ok_status());
  // No file manager on the bus (or none that answered): the application the desktop opens
  // folders with.
  launch_default_for_type("inode/directory", std::move(request));
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  RequestPtr request(static_cast<Request*>(data));
  g_autoptr(GDBusConnection) bus = g_bus_get_finish(result, nullptr);
  if (bus == nullptr) return launch_default_for_type("inode/directory", std::move(request));
  const gchar* uris[] = {request->uri.c_str(), nullptr};
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowFolders", g_variant_new("(^ass)", uris, ""), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, file_manager_timeout_ms, nullptr, &on_shown, request.release());
}

std::string uri_of(GFile* file) {
  g_autofree char* uri = g_file_get_uri(file);
  return uri != nullptr ? uri : "";
}

}  // namespace

GioOpener::GioOpener() : m_loop(std::make_unique<detail::GlibLoopThread>()) {}

GioOpener::~GioOpener() = default;

void GioOpener::show_folder(const std::string& path, OpenDone done) {
  m_loop->invoke([path, done = std::move(done)]() mutable {
    g_autoptr(GFile) folder = g_file_new_for_path(path.c_str());
    auto request = std::make_unique<Request>(Request{uri_of(folder), std::move(done)});
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, &on_bus, request.release());
  });
}

void GioOpener::open_file(const std::string& path, OpenDone done) {
  m_loop->invoke([path, done = std::move(done)]() mutable {
    g_autoptr(GFile) file = g_file_new_for_path(path.c_str());
    g_autofree char* name = g_file_get_basename(file);
    // The name alone: no data is passed, so nothing in the file can change the choice.
    g_autofree char* content_type = g_content_type_guess(name, nullptr, 0, nullptr);
    launch_default_for_type(content_type, std::make_unique<Request>(Request{uri_of(file), std::move(done)}));
  });
}

Opener& system_opener() {
  static GioOpener opener;
  return opener;
}

}  // namespace yeru::platform
