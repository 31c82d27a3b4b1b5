#pragma once
// The in-memory webview: records what reached its page.

#include "framework/headless/operation_log.hpp"
#include "framework/webview.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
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

// How the in-memory webview answers a print: it writes a small PDF of the requested page
// size at once, holds the print until the test completes it (a print that outlasts its
// caller's patience), or drops it unfinished (work the loop never ran).
enum class HeadlessPrintMode { complete, hold, discard };

struct HeadlessWebviewState {
  std::optional<Rgba> background_color;
  unsigned devtools_opened = 0;
  unsigned reloads = 0;
  bool browser_accelerator_keys = true;
  std::vector<DeliveredEvent> events;
  std::vector<DeliveredChannelMessage> channel_messages;
  std::vector<PdfPrintRequest> prints;  // as the backend received them, sizes clamped
  HeadlessPrintMode print_mode = HeadlessPrintMode::complete;
  unsigned print_pages = 1;
  std::vector<std::string> listened_events;  // what the page listens to (set by tests)
};

class HeadlessWebview final : public Webview {
 public:
  HeadlessWebview(std::string label, std::weak_ptr<Window> window, std::shared_ptr<MainThread> main_thread,
                  std::weak_ptr<HeadlessBackend> backend);

  HeadlessWebviewState state() const { return m_log.state(); }
  std::vector<std::string> calls() const { return m_log.calls(); }
  FailureScript& failures() { return m_log.failures(); }

  // The scripted print: the mode and the number of pages of the files it writes. Any thread.
  void set_print_mode(HeadlessPrintMode mode);
  void set_print_pages(unsigned pages);
  // Writes the files of the held prints and reports them done, on the main thread; answers
  // how many there were. Any thread but main.
  std::size_t complete_held_prints();

  // Reports a page load to the handlers, as a real page would (main thread).
  void simulate_page_load();
  // Another document replaces the page (a navigation), then loads (main thread).
  void simulate_new_page();
  void close_from_backend() { mark_closed(); }
  // The page's process ended on its own with `reason`, as a crash would (main thread).
  void simulate_process_ended(const std::string& reason) { dispatch_page_process_ended(reason); }
  // The page starts listening to `event` (the bridge's listen). Any thread.
  void listen_in_page(const std::string& event);
  bool page_listens(std::string_view event) const override;

 protected:
  Status do_set_background_color(Rgba color) override;
  Status do_open_devtools() override;
  Status do_reload() override;
  Status do_disable_browser_accelerator_keys() override;
  void deliver_event(const std::string& event, const std::string& payload_json) override;
  void deliver_channel_message(std::uint32_t channel_id, const std::string& message_json) override;
  void do_print_to_pdf(const PdfPrintRequest& request, PrintCompletion done) override;

 private:
  struct HeldPrint {
    PdfPrintRequest request;
    PrintCompletion done;
  };

  std::weak_ptr<HeadlessBackend> m_backend;
  std::shared_ptr<MainThread> m_main_thread;
  std::mutex m_held_mutex;  // guards m_held_prints
  std::vector<HeldPrint> m_held_prints;
  OperationLog<HeadlessWebviewState> m_log;
};

}  // namespace yeru::framework
