// The baseline of the desktop benchmarks: the least a program needs to show a local page with
// the same toolkit and engine as the desktop program (GTK 3, WebKitGTK 4.1), nothing of ours
// linked in.
//   bare_webview <page.html> <title> <width>x<height> [--show-when-loaded | --host]
// The window is shown at once with the page loading into it (as the splash is), or only when
// the page has finished loading (as the main window is revealed once its page asks). With
// --host it does the page's work the least way the program's does: the page and its folder
// come from a custom scheme, the page gets a `window.__YERU__.invoke` that posts each command
// to that scheme (as the program's bridge does), and the window answers `reveal_main_window`
// by showing itself, `process_started_ms` with its start, and every other command (the
// heartbeat every 3 s) with null.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* scheme = "bare";
constexpr const char* invoke_shim =
    "window.__YERU__ = { invoke: function (cmd, args) {"
    "  return fetch('bare://page/ipc/' + encodeURIComponent(cmd), { method: 'POST', body: JSON.stringify(args) })"
    "    .then(function (response) { return response.json(); }); } };";

struct Host {
  GtkWidget* window = nullptr;
  std::string folder;
  gint64 started_ms = 0;
};

void show_when_finished(WebKitWebView*, WebKitLoadEvent event, gpointer window) {
  if (event == WEBKIT_LOAD_FINISHED) gtk_widget_show_all(GTK_WIDGET(window));
}

void finish(WebKitURISchemeRequest* request, const std::string& body, const char* type) {
  GInputStream* stream = g_memory_input_stream_new_from_data(g_strdup(body.c_str()), static_cast<gssize>(body.size()), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(body.size()), type);
  g_object_unref(stream);
}

void answer(WebKitURISchemeRequest* request, gpointer data) {
  auto* host = static_cast<Host*>(data);
  const std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.rfind("/ipc/", 0) == 0) {
    const std::string command = path.substr(5);
    std::string body = "null";
    if (command == "reveal_main_window") gtk_widget_show_all(host->window);
    if (command == "process_started_ms") body = std::to_string(host->started_ms);
    return finish(request, body, "application/json");
  }
  gchar* contents = nullptr;
  gsize length = 0;
  const std::string file = host->folder + path;
  if (!g_file_get_contents(file.c_str(), &contents, &length, nullptr)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const bool html = path.size() > 5 && path.compare(path.size() - 5, 5, ".html") == 0;
  const bool script = path.size() > 3 && path.compare(path.size() - 3, 3, ".js") == 0;
  finish(request, std::string(contents, length), html ? "text/html" : script ? "text/javascript" : "text/plain");
  g_free(contents);
}

}  // namespace

int main(int argc, char** argv) {
  Host host;
  host.started_ms = g_get_real_time() / 1000;
  int width = 0;
  int height = 0;
  if (argc < 4 || std::sscanf(argv[3], "%dx%d", &width, &height) != 2) {
    std::fputs("usage: bare_webview <page.html> <title> <width>x<height> [--show-when-loaded | --host]\n", stderr);
    return 2;
  }
  const bool when_loaded = argc > 4 && std::strcmp(argv[4], "--show-when-loaded") == 0;
  const bool hosted = argc > 4 && std::strcmp(argv[4], "--host") == 0;
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  host.window = window;
  gtk_window_set_title(GTK_WINDOW(window), argv[2]);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  GFile* page = g_file_new_for_commandline_arg(argv[1]);
  char* uri = g_file_get_uri(page);
  std::string load = uri;
  if (hosted) {
    GFile* parent = g_file_get_parent(page);
    char* folder = g_file_get_path(parent);
    char* name = g_file_get_basename(page);
    host.folder = folder;
    load = std::string(scheme) + "://page/" + name;
    g_free(name);
    g_free(folder);
    g_object_unref(parent);
    webkit_web_context_register_uri_scheme(webkit_web_view_get_context(WEBKIT_WEB_VIEW(view)), scheme, &answer, &host,
                                           nullptr);
    WebKitUserScript* shim = webkit_user_script_new(invoke_shim, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view)), shim);
    webkit_user_script_unref(shim);
    gtk_widget_show(view);
  } else if (when_loaded) {
    gtk_widget_show(view);
    g_signal_connect(view, "load-changed", G_CALLBACK(show_when_finished), window);
  } else {
    gtk_widget_show_all(window);
  }
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), load.c_str());
  g_free(uri);
  g_object_unref(page);
  gtk_main();
  return 0;
}
