#include "platform/gtk/gtk_default_app_chooser.hpp"

#include <gtk/gtk.h>

#include <string>

namespace yeru::platform {

namespace {

// Lives as long as the dialog's response handler; the caller learns the outcome exactly once,
// from the response or, if the dialog is destroyed without one, from the handler's release.
struct PendingChoice {
  ChooserDone done;

  void finish(Status outcome) {
    if (!done) return;
    auto callback = std::move(done);
    done = nullptr;
    callback(std::move(outcome));
  }
};

Status make_default(::GtkAppChooser* chooser) {
  GAppInfo* info = gtk_app_chooser_get_app_info(chooser);
  gchar* content_type = gtk_app_chooser_get_content_type(chooser);
  Status outcome;
  if (info != nullptr && content_type != nullptr) {
    GError* error = nullptr;
    if (!g_app_info_set_as_default_for_type(info, content_type, &error)) {
      outcome = Error{error != nullptr ? error->message : "the choice could not be saved"};
      g_clear_error(&error);
    }
  }
  g_free(content_type);
  if (info != nullptr) g_object_unref(info);
  return outcome;
}

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<PendingChoice*>(data);
  pending->finish(response == GTK_RESPONSE_OK ? make_default(GTK_APP_CHOOSER(dialog)) : Status{});
  // Destroying the dialog releases the handler and with it `pending`: nothing after this.
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void release_pending(gpointer data, GClosure*) {
  auto* pending = static_cast<PendingChoice*>(data);
  pending->finish(Error{"the chooser was closed before it answered"});
  delete pending;
}

}  // namespace

std::shared_ptr<GtkDefaultAppChooser> GtkDefaultAppChooser::create() {
  return std::shared_ptr<GtkDefaultAppChooser>(new GtkDefaultAppChooser());
}

void GtkDefaultAppChooser::choose_default(const std::string& path, ChooserDone done) {
  GFile* file = g_file_new_for_path(path.c_str());
  GtkWidget* dialog = gtk_app_chooser_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, file);
  g_object_unref(file);
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_response), new PendingChoice{std::move(done)},
                        &release_pending, GConnectFlags{});
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace yeru::platform
