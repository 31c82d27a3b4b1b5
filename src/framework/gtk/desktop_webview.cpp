#include "framework/gtk/desktop_webview.hpp"

#include "core/ascii.hpp"
#include "framework/gtk/gtk_compat.hpp"

#include <cstdio>

namespace yeru::framework {

namespace {

glib::ObjectPtr<WebKitUserContentManager> make_content_manager(const CommandBridge* bridge) {
  auto manager = glib::adopt_object(webkit_user_content_manager_new());
  if (bridge == nullptr) return manager;
  // Only the application's own top-level pages receive the bridge (and with it the key);
  // frames and pages of other origins never see it.
  const std::string own_pages = std::string(page_origin) + "/*";
  const gchar* allow_list[] = {own_pages.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(bridge->script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(manager.get(), script);
  webkit_user_script_unref(script);
  return manager;
}

glib::ObjectPtr<WebKitSettings> make_settings(bool accelerated_compositing) {
  auto settings = glib::adopt_object(webkit_settings_new());
  if (!accelerated_compositing) {
    webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  // Developer tools open on request (open_devtools).
  webkit_settings_set_enable_developer_extras(settings.get(), TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  return settings;
}

GdkRGBA to_gdk(Rgba color) {
  return GdkRGBA{color.red / 255.0, color.green / 255.0, color.blue / 255.0, color.alpha / 255.0};
}

bool has_scheme(const std::string& url) {
  const auto colon = url.find(':');
  if (colon == std::string::npos || colon == 0 || !is_ascii_alpha(url[0])) return false;
  for (std::size_t i = 1; i < colon; ++i) {
    const char c = url[i];
    if (!is_ascii_alnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

}  // namespace

std::string page_uri_for(const std::string& url) {
  if (has_scheme(url)) return url;
  const auto path = url.find_first_not_of('/');
  return std::string(page_origin) + "/" + (path == std::string::npos ? std::string() : url.substr(path));
}

DesktopWebview::DesktopWebview(std::string label, std::weak_ptr<Window> window,
                               std::shared_ptr<DesktopBackend::Shared> shared, WebKitWebView* related,
                               bool accelerated_compositing)
    : Webview(std::move(label), std::move(window), shared->main_thread), m_shared(std::move(shared)) {
  const auto bridge = m_shared->bridge();
  auto manager = make_content_manager(bridge.get());
  auto settings = make_settings(accelerated_compositing);
  // A related view takes its context from the view it is related to, which is ours.
  m_view = related != nullptr
               ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                              manager.get(), "settings", settings.get(), nullptr))
               : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_shared->web_context.get(),
                                              "user-content-manager", manager.get(), "settings", settings.get(), nullptr));
  g_signal_connect(m_view, "load-changed", G_CALLBACK(&DesktopWebview::on_load_changed), this);
  g_signal_connect(m_view, "web-process-terminated", G_CALLBACK(&DesktopWebview::on_web_process_terminated), this);
}

DesktopWebview::~DesktopWebview() = default;

bool is_own_page_uri(std::string_view uri) {
  return uri.starts_with(page_origin) && uri.size() > page_origin.size() && uri[page_origin.size()] == '/';
}

void DesktopWebview::load(const std::string& uri) {
  if (is_own_page_uri(uri)) keep_on_own_pages(m_view, label());
  webkit_web_view_load_uri(m_view, uri.c_str());
}

void DesktopWebview::close_from_window() {
  if (is_closed()) return;
  mark_closed();
  g_signal_handlers_disconnect_by_data(m_view, this);
  if (auto bridge = m_shared->bridge()) bridge->forget_page(*this);
}

bool DesktopWebview::page_listens(std::string_view event) const {
  const auto bridge = m_shared->bridge();
  return bridge && bridge->page_listens(*this, event);
}

void DesktopWebview::on_load_changed(WebKitWebView*, WebKitLoadEvent load_event, gpointer data) {
  auto* self = static_cast<DesktopWebview*>(data);
  try {
    if (load_event == WEBKIT_LOAD_STARTED) {
      self->dispatch_page_load(PageLoadStage::started);
    } else if (load_event == WEBKIT_LOAD_COMMITTED) {
      // The previous page is gone; its listeners, channels and calls must not reach the next
      // one, even when it is the same page again.
      self->begin_page();
      const gchar* uri = webkit_web_view_get_uri(self->m_view);
      self->m_shows_own_page = uri != nullptr && is_own_page_uri(uri);
      if (auto bridge = self->m_shared->bridge()) bridge->forget_page(*self);
    } else if (load_event == WEBKIT_LOAD_FINISHED) {
      self->dispatch_page_load(PageLoadStage::finished);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[yeru] page-load handler failed: %s\n", e.what());
  }
}

gboolean DesktopWebview::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                                   gpointer data) {
  auto* self = static_cast<DesktopWebview*>(data);
  const char* text = reason == WEBKIT_WEB_PROCESS_CRASHED                   ? "crashed"
                     : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded the memory limit"
                                                                          : "terminated";
  std::fprintf(stderr, "[yeru] the page of window %s ended (%s)\n", self->label().c_str(), text);
  // The engine's own ending on request (webkit_web_view_terminate_web_process) is no fault.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return FALSE;
  // The listeners of the page that ended are gone with it.
  if (auto bridge = self->m_shared->bridge()) bridge->forget_page(*self);
  try {
    self->dispatch_page_process_ended(text);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[yeru] page-process handler failed: %s\n", e.what());
  }
  return FALSE;
}

Status DesktopWebview::do_set_background_color(Rgba color) {
  const GdkRGBA rgba = to_gdk(color);
  webkit_web_view_set_background_color(m_view, &rgba);
  return ok_status();
}

Status DesktopWebview::do_open_devtools() {
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(m_view);
  if (inspector == nullptr) return Error{"the developer tools are not available"};
  webkit_web_inspector_show(inspector);
  return ok_status();
}

Status DesktopWebview::do_reload() {
  webkit_web_view_reload(m_view);
  return ok_status();
}

Status DesktopWebview::do_disable_browser_accelerator_keys() {
  // WebKitGTK binds no browser keys of its own (reload, find, print and zoom keys belong to
  // the embedding program, and this program binds none), so there is nothing to switch off.
  return ok_status();
}

// The engine runs these scripts later, in whatever document is shown by then; the scripts
// check its origin themselves (CommandBridge::event_script).
void DesktopWebview::deliver_event(const std::string& event, const std::string& payload_json) {
  if (!page_is_own()) return;
  const auto bridge = m_shared->bridge();
  if (!bridge || !bridge->page_listens(*this, event)) return;
  compat::evaluate_script(m_view, bridge->event_script(event, payload_json));
}

void DesktopWebview::deliver_channel_message(std::uint32_t channel_id, const std::string& message_json) {
  if (!page_is_own()) return;
  const auto bridge = m_shared->bridge();
  if (!bridge) return;
  compat::evaluate_script(m_view, bridge->channel_script(channel_id, message_json));
}

}  // namespace yeru::framework
