#include "framework/webview.hpp"

namespace yeru::framework {

Webview::Webview(std::string label, std::weak_ptr<Window> window, std::shared_ptr<MainThread> main_thread)
    : m_label(std::move(label)), m_window(std::move(window)), m_main_thread(std::move(main_thread)) {}

template <class Operation>
Status Webview::on_live_webview(Operation operation) {
  auto self = shared_from_this();
  return run_on_main(*m_main_thread, [self, operation]() mutable -> Status {
    if (self->is_closed()) return Error{webview_closed_text};
    return operation();
  });
}

Status Webview::set_background_color(Rgba color) {
  return on_live_webview([this, color] { return do_set_background_color(color); });
}
Status Webview::open_devtools() { return on_live_webview([this] { return do_open_devtools(); }); }
Status Webview::reload() { return on_live_webview([this] { return do_reload(); }); }
Status Webview::disable_browser_accelerator_keys() {
  return on_live_webview([this] { return do_disable_browser_accelerator_keys(); });
}

Status Webview::post_event(std::string event, std::string payload_json) {
  if (is_closed()) return Error{webview_closed_text};
  auto self = shared_from_this();
  const bool posted = m_main_thread->post([self, event = std::move(event), payload = std::move(payload_json)] {
    if (!self->is_closed()) self->deliver_event(event, payload);
  });
  if (!posted) return Error{event_loop_gone_text};
  return ok_status();
}

Status Webview::post_channel_message(std::uint32_t channel_id, std::string message_json) {
  if (is_closed()) return Error{webview_closed_text};
  auto self = shared_from_this();
  const bool posted = m_main_thread->post([self, channel_id, message = std::move(message_json)] {
    if (!self->is_closed()) self->deliver_channel_message(channel_id, message);
  });
  if (!posted) return Error{event_loop_gone_text};
  return ok_status();
}

void Webview::add_page_load_handler(PageLoadHandler handler) { m_page_load_handlers.add(std::move(handler)); }

void Webview::dispatch_page_load(PageLoadStage stage) { m_page_load_handlers.run(*this, stage); }

}  // namespace yeru::framework
