#pragma once
// The web view inside a window, which runs one page of the front end. The same threading
// rules as Window apply; event and channel deliveries are queued without waiting, in order.

#include "core/result.hpp"
#include "framework/detail/handler_list.hpp"
#include "framework/geometry.hpp"
#include "framework/main_thread.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace yeru::framework {

class Webview;
class Window;

enum class PageLoadStage { started, finished };
using PageLoadHandler = std::function<void(Webview&, PageLoadStage)>;
// The engine's process behind the page ended without being asked to (a crash, or the engine
// ended it for its memory use); `reason` says which. The page shows nothing until reloaded.
using PageProcessEndedHandler = std::function<void(Webview&, const std::string& reason)>;

// Every document a webview shows gets a number of its own. Calls, event listeners and
// channels remember the page they came from, so nothing meant for one page reaches the
// next one, even when it has the same address.
using PageNumber = std::uint64_t;
inline constexpr const char* page_gone_text = "the page that made the call has gone";

// A print of the page shown now into a PDF file: pages of the given size in inches, no
// margins, backgrounds printed, no header or footer.
struct PdfPrintRequest {
  std::string path;  // absolute; the engine creates or replaces the file
  double page_width = 8.5;
  double page_height = 11;
};

// Runs at most once, on the main thread, with the print's outcome. When the print never
// starts (the event loop ends with the work still queued), it is destroyed without a call.
using PrintCompletion = std::function<void(Status)>;

// Page sizes are kept between 1 inch and the largest page a PDF can describe (14400 units
// of 1/72 inch).
inline constexpr double smallest_page_inches = 1.0;
inline constexpr double largest_page_inches = 200.0;

class Webview : public std::enable_shared_from_this<Webview> {
 public:
  virtual ~Webview() = default;
  Webview(const Webview&) = delete;
  Webview& operator=(const Webview&) = delete;

  // Webviews carry the label of their window.
  const std::string& label() const { return m_label; }
  bool is_closed() const { return m_closed.load(std::memory_order_acquire); }
  std::shared_ptr<Window> window() const { return m_window.lock(); }
  // The page shown now; any thread.
  PageNumber page() const { return m_page.load(std::memory_order_acquire); }

  Status set_background_color(Rgba color);
  Status open_devtools();
  // Loads the current page again.
  Status reload();
  // Keeps the engine's own shortcuts (reload, find, print, zoom...) away from the page.
  Status disable_browser_accelerator_keys();

  // Delivers an event to the page's listeners. Queued; never waits for the main thread.
  Status post_event(std::string event, std::string payload_json);
  // Delivers one message of a channel that `page` created; messages keep the order of posting.
  // Once another page is shown, the message is dropped (an error when that is known here).
  // `ticket`, when given, is let go once the message has been delivered or dropped (the sender
  // counts what is still on its way).
  Status post_channel_message(PageNumber page, std::uint32_t channel_id, std::string message_json,
                              std::shared_ptr<void> ticket = nullptr);
  // The same for several messages at once, delivered in their order in one visit to the main
  // thread (a fast producer then pays for one hop instead of one per message).
  Status post_channel_messages(PageNumber page, std::uint32_t channel_id, std::vector<std::string> messages_json,
                               std::shared_ptr<void> ticket = nullptr);

  // Prints the page into a PDF file. Returns without waiting for the print: an error when
  // the request is unusable or the work cannot be queued (`done` is then dropped uncalled);
  // otherwise `done` reports the outcome later. Any thread.
  Status print_to_pdf(PdfPrintRequest request, PrintCompletion done);

  // Handlers run on the main thread.
  void add_page_load_handler(PageLoadHandler handler);
  void add_page_process_ended_handler(PageProcessEndedHandler handler);

  // Whether the page shown now listens to `event` through the bridge. Any thread.
  virtual bool page_listens(std::string_view event) const = 0;

 protected:
  Webview(std::string label, std::weak_ptr<Window> window, std::shared_ptr<MainThread> main_thread);

  // Backends call these on the main thread.
  void dispatch_page_load(PageLoadStage stage);
  void dispatch_page_process_ended(const std::string& reason);
  void mark_closed() { m_closed.store(true, std::memory_order_release); }
  // A new document replaced the page.
  void begin_page() { m_page.fetch_add(1, std::memory_order_acq_rel); }

  virtual Status do_set_background_color(Rgba color) = 0;
  virtual Status do_open_devtools() = 0;
  virtual Status do_reload() = 0;
  virtual Status do_disable_browser_accelerator_keys() = 0;
  virtual void deliver_event(const std::string& event, const std::string& payload_json) = 0;
  virtual void deliver_channel_message(std::uint32_t channel_id, const std::string& message_json) = 0;
  // Starts the print of a checked request (absolute path, sizes within the limits); calls
  // `done` once when the file is complete or the print failed.
  virtual void do_print_to_pdf(const PdfPrintRequest& request, PrintCompletion done) = 0;

 private:
  template <class Operation>
  Status on_live_webview(Operation operation);

  const std::string m_label;
  const std::weak_ptr<Window> m_window;
  const std::shared_ptr<MainThread> m_main_thread;
  std::atomic<bool> m_closed{false};
  std::atomic<PageNumber> m_page{1};
  HandlerList<PageLoadHandler> m_page_load_handlers;
  HandlerList<PageProcessEndedHandler> m_process_ended_handlers;
};

inline constexpr const char* webview_closed_text = "the webview has been closed";

}  // namespace yeru::framework
