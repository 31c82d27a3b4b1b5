#include "framework/headless/headless_webview.hpp"

#include "framework/headless/headless_backend.hpp"

namespace yeru::framework {

HeadlessWebview::HeadlessWebview(std::string label, std::weak_ptr<Window> window,
                                 std::shared_ptr<MainThread> main_thread, std::weak_ptr<HeadlessBackend> backend)
    : Webview(std::move(label), std::move(window), std::move(main_thread)), m_backend(std::move(backend)) {}

void HeadlessWebview::simulate_page_load() {
  dispatch_page_load(PageLoadStage::started);
  dispatch_page_load(PageLoadStage::finished);
}

Status HeadlessWebview::do_set_background_color(Rgba color) {
  return m_log.change("set_background_color", "set_background_color", [color](auto& s) { s.background_color = color; });
}

Status HeadlessWebview::do_open_devtools() {
  return m_log.change("open_devtools", "open_devtools", [](auto& s) { ++s.devtools_opened; });
}

Status HeadlessWebview::do_reload() {
  return m_log.change("reload", "reload", [](auto& s) { ++s.reloads; });
}

Status HeadlessWebview::do_disable_browser_accelerator_keys() {
  return m_log.change("disable_browser_accelerator_keys", "disable_browser_accelerator_keys",
                      [](auto& s) { s.browser_accelerator_keys = false; });
}

void HeadlessWebview::deliver_event(const std::string& event, const std::string& payload_json) {
  m_log.update([&](auto& s) { s.events.push_back({event, payload_json}); });
  if (auto backend = m_backend.lock()) backend->observe_event(label(), event, payload_json);
}

void HeadlessWebview::deliver_channel_message(std::uint32_t channel_id, const std::string& message_json) {
  m_log.update([&](auto& s) { s.channel_messages.push_back({channel_id, message_json}); });
  if (auto backend = m_backend.lock()) backend->observe_channel_message(label(), channel_id, message_json);
}

}  // namespace yeru::framework
