#pragma once
// The in-memory webview: records what reached its page.

#include "framework/headless/operation_log.hpp"
#include "framework/webview.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace yeru::framework {

class HeadlessBackend;

struct DeliveredEvent {
  std::string event;
  std::string payload_json;
};

struct DeliveredChannelMessage {
  std::uint32_t channel_id;
  std::string message_json;
};

struct HeadlessWebviewState {
  std::optional<Rgba> background_color;
  unsigned devtools_opened = 0;
  unsigned reloads = 0;
  bool browser_accelerator_keys = true;
  std::vector<DeliveredEvent> events;
  std::vector<DeliveredChannelMessage> channel_messages;
};

class HeadlessWebview final : public Webview {
 public:
  HeadlessWebview(std::string label, std::weak_ptr<Window> window, std::shared_ptr<MainThread> main_thread,
                  std::weak_ptr<HeadlessBackend> backend);

  HeadlessWebviewState state() const { return m_log.state(); }
  std::vector<std::string> calls() const { return m_log.calls(); }
  FailureScript& failures() { return m_log.failures(); }

  // Reports a page load to the handlers, as a real page would (main thread).
  void simulate_page_load();
  void close_from_backend() { mark_closed(); }

 protected:
  Status do_set_background_color(Rgba color) override;
  Status do_open_devtools() override;
  Status do_reload() override;
  Status do_disable_browser_accelerator_keys() override;
  void deliver_event(const std::string& event, const std::string& payload_json) override;
  void deliver_channel_message(std::uint32_t channel_id, const std::string& message_json) override;

 private:
  std::weak_ptr<HeadlessBackend> m_backend;
  OperationLog<HeadlessWebviewState> m_log;
};

}  // namespace yeru::framework
