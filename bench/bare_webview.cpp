// The baseline of the desktop start benchmark: the least a program needs to show a local page
// with the same toolkit and engine as the desktop program (GTK 3, WebKitGTK 4.1), nothing of
// ours linked in.
//   bare_webview <page.html> <title> <width>x<height> [--show-when-loaded]
// The window is shown at once with the page loading into it (as the splash is), or only when
// the page has finished loading (as the main window is revealed once its page asks).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void show_when_finished(WebKitWebView*, WebKitLoadEvent event, gpointer window) {
  if (event == WEBKIT_LOAD_FINISHED) gtk_widget_show_all(GTK_WIDGET(window));
}

}  // namespace

int main(int argc, char** argv) {
  int width = 0;
  int height = 0;
  if (argc < 4 || std::sscanf(argv[3], "%dx%d", &width, &height) != 2) {
    std::fputs("usage: bare_webview <page.html> <title> <width>x<height> [--show-when-loaded]\n", stderr);
    return 2;
  }
  const bool when_loaded = argc > 4 && std::strcmp(argv[4], "--show-when-loaded") == 0;
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), argv[2]);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  GFile* page = g_file_new_for_commandline_arg(argv[1]);
  char* uri = g_file_get_uri(page);
  if (when_loaded) {
    gtk_widget_show(view);
    g_signal_connect(view, "load-changed", G_CALLBACK(show_when_finished), window);
  } else {
    gtk_widget_show_all(window);
  }
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
  g_free(uri);
  g_object_unref(page);
  gtk_main();
  return 0;
}
