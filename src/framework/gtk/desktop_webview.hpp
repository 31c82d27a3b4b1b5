#pragma once
// A WebKitWebView inside a desktop window. Internal to gtk/.

#include "framework/gtk/desktop_shared.hpp"
#include "framework/webview.hpp"

#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>

namespace yeru::framework {

class DesktopWebview final : public Webview {
 public:
  // Main thread. The view is floating until the window packs it. With `related`, its pages
  // run in the engine process of that view's pages instead of one of their own; without
  // `accelerated_compositing`, they are drawn without OpenGL.
  DesktopWebview(std::string label, std::weak_ptr<Window> window, std::shared_ptr<DesktopBackend::Shared> shared,
                 WebKitWebView* related = nullptr, bool accelerated_compositing = true);
  ~DesktopWebview() override;

  WebKitWebView* view() const { return m_view; }
  GtkWidget* widget() const { return GTK_WIDGET(m_view); }
  // Loads the window's first page. A window that starts on one of the application's pages
  // never leaves them: the page cannot take it to another site (navigation_policy.cpp).
  void load(const std::string& uri);
  // Whether the document shown now is one of the application's own pages. Main thread.
  bool page_is_own() const { return m_shows_own_page; }
  // The window is going away: no more deliveries, signals or listeners. Main thread.
  void close_from_window();
  bool page_listens(std::string_view event) const override;

 protected:
  Status do_set_background_color(Rgba color) override;
  Status do_open_devtools() override;
  Status do_reload() override;
  Status do_disable_browser_accelerator_keys() override;
  void deliver_event(const std::string& event, const std::string& payload_json) override;
  void deliver_channel_message(std::uint32_t channel_id, const std::string& message_json) override;
  // desktop_print.cpp
  void do_print_to_pdf(const PdfPrintRequest& request, PrintCompletion done) override;

 private:
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent load_event, gpointer self);
  static gboolean on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                            gpointer self);

  std::shared_ptr<DesktopBackend::Shared> m_shared;
  WebKitWebView* m_view = nullptr;  // owned by the window's widget tree
  // Taken when a document is committed: the engine's URI already names a page that is only
  // being requested (and may be refused) while the last document still runs.
  bool m_shows_own_page = false;
};

// Whether `uri` is one of the application's own pages.
bool is_own_page_uri(std::string_view uri);

// Refuses, in `view`, every top-level page that is not one of the application's own
// (navigation_policy.cpp). Main thread.
void keep_on_own_pages(WebKitWebView* view, const std::string& label);

// The URI a WindowSpec's url loads: an absolute URL as it is, anything else as a page of the
// application's own scheme.
std::string page_uri_for(const std::string& url);

}  // namespace yeru::framework
