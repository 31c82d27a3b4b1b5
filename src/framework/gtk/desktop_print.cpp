// Printing a page to a PDF file: WebKit's print operation on GTK's print-to-file printer.

#include "framework/gtk/desktop_webview.hpp"

#include <glib/gi18n.h>

#include <memory>

namespace yeru::framework {

namespace {

// GTK's file printer goes by its translated name, so the lookup must use the same
// translation GTK itself uses.
const char* print_to_file_printer_name() { return g_dgettext("gtk30", "Print to File"); }

glib::ObjectPtr<GtkPrintSettings> file_print_settings(const std::string& path, GtkPaperSize* paper,
                                                      GError** error) {
  // Needs an absolute path; for another one this answers null and fills `error`, which the caller
  // then has to free.
  const glib::CharPtr uri(g_filename_to_uri(path.c_str(), nullptr, error));
  if (!uri) return nullptr;
  auto settings = glib::adopt_object(gtk_print_settings_new());
  gtk_print_settings_set_printer(settings.get(), print_to_file_printer_name());
  gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_URI, uri.get());
  gtk_print_settings_set_paper_size(settings.get(), paper);
  gtk_print_settings_set_orientation(settings.get(), GTK_PAGE_ORIENTATION_PORTRAIT);
  // In percent, so the page is printed at its own size.
  gtk_print_settings_set_scale(settings.get(), 100.0);
  gtk_print_settings_set_print_pages(settings.get(), GTK_PRINT_PAGES_ALL);
  return settings;
}

// Setting the paper size leaves the margins alone, so each is set to zero; the printable area is
// then the whole paper, for example all of 8.5 by 11 inches.
glib::ObjectPtr<GtkPageSetup> borderless_page_setup(GtkPaperSize* paper) {
  auto setup = glib::adopt_object(gtk_page_setup_new());
  gtk_page_setup_set_paper_size(setup.get(), paper);
  gtk_page_setup_set_orientation(setup.get(), GTK_PAGE_ORIENTATION_PORTRAIT);
  gtk_page_setup_set_top_margin(setup.get(), 0, GTK_UNIT_INCH);
  gtk_page_setup_set_bottom_margin(setup.get(), 0, GTK_UNIT_INCH);
  gtk_page_setup_set_left_margin(setup.get(), 0, GTK_UNIT_INCH);
  gtk_page_setup_set_right_margin(setup.get(), 0, GTK_UNIT_INCH);
  return setup;
}

// Lives from the start of a print to its "finished" signal, which WebKit sends after
// "failed" too.
struct PrintRun {
  PrintCompletion done;
  // Empty means that no failure has been reported; on_finished turns it into the final status.
  std::string failure;
  glib::ObjectPtr<WebKitPrintOperation> operation;

  static void on_failed(WebKitPrintOperation*, GError* error, gpointer data) {
    auto* run = static_cast<PrintRun*>(data);
    // Keeps the first reason if several are reported. `done` is not called here, because
    // "finished" follows and would call it a second time.
    if (run->failure.empty()) {
      run->failure = std::string("the page could not be printed: ") + (error != nullptr ? error->message : "unknown error");
    }
  }
  static void on_finished(WebKitPrintOperation* operation, gpointer data) {
    // Takes back the ownership that do_print_to_pdf released, so the run is freed when this
    // handler returns, after `done`.
    std::unique_ptr<PrintRun> run(static_cast<PrintRun*>(data));
    // Both handlers were connected with the run as their data; they are removed before it is freed
    // so that neither can see a dangling pointer.
    g_signal_handlers_disconnect_by_data(operation, data);
    // The operation is still emitting this signal: its last reference goes once it is done.
    g_idle_add(
        [](gpointer object) {
          g_object_unref(object);
          return G_SOURCE_REMOVE;
        },
        run->operation.release());
    // Runs while the run is still alive, since the failure text and `done` itself are its members.
    run->done(run->failure.empty() ? ok_status() : Status(Error{run->failure}));
  }
};

// A paper size is a boxed value, not a GObject, so it has its own free function instead of an
// unref.
struct PaperUnref {
  void operator()(GtkPaperSize* paper) const { gtk_paper_size_free(paper); }
};

}  // namespace

void DesktopWebview::do_print_to_pdf(const PdfPrintRequest& request, PrintCompletion done) {
  // Width and height are in inches. The settings and the page setup keep copies, so this one can
  // be freed at return.
  const std::unique_ptr<GtkPaperSize, PaperUnref> paper(gtk_paper_size_new_custom(
      "yeru-page", "Yeru page", request.page_width, request.page_height, GTK_UNIT_INCH));
  GError* raw_error = nullptr;
  auto settings = file_print_settings(request.path, paper.get(), &raw_error);
  if (!settings) {
    const glib::ErrorPtr error(raw_error);
    // On this path `done` runs before the method returns; otherwise the answer comes from the
    // "finished" signal.
    return done(Error{std::string("the page could not be printed: ") + (error ? error->message : "bad path")});
  }
  auto setup = borderless_page_setup(paper.get());
  // Changes the webview's own settings, so it stays on after the print.
  webkit_settings_set_print_backgrounds(webkit_web_view_get_settings(m_view), TRUE);

  auto run = std::make_unique<PrintRun>();
  run->done = std::move(done);
  run->operation = glib::adopt_object(webkit_print_operation_new(m_view));
  // A plain pointer for the calls below, because `run` is empty after its release.
  WebKitPrintOperation* operation = run->operation.get();
  webkit_print_operation_set_print_settings(operation, settings.get());
  webkit_print_operation_set_page_setup(operation, setup.get());
  g_signal_connect(operation, "failed", G_CALLBACK(&PrintRun::on_failed), run.get());
  g_signal_connect(operation, "finished", G_CALLBACK(&PrintRun::on_finished), run.get());
  // From here the run belongs to its "finished" signal.
  run.release();
  // Prints without a dialog, using the settings above. The handlers are connected first, so no
  // outcome can be missed.
  webkit_print_operation_print(operation);
}

}  // namespace yeru::framework
