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

namespace yeru::framework {

class Webview;
class Window;

enum class PageLoadStage { started, finished };
using PageLoadHandler = std::function<void(Webview&, PageLoadStage)>;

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

  Status set_background_color(Rgba color);
  Status open_devtools();
  // Loads the current page again.
  Status reload();
  // Keeps the engine's own shortcuts (reload, find, print, zoom...) away from the page.
  Status disable_browser_accelerator_keys();

  // Delivers an event to the page's listeners. Queued; never waits for the main thread.
  Status post_event(std::string event, std::string payload_json);
  // Delivers one message of a channel the page created; messages keep the order of posting.
  Status post_channel_message(std::uint32_t channel_id, std::string message_json);
  // The same; `ticket` is let go once the message has been delivered or dropped (the sender
  // counts what is still on its way).
  Status post_channel_message(std::uint32_t channel_id, std::string message_json, std::shared_ptr<void> ticket);

  // Prints the page into a PDF file. Returns without waiting for the print: an error when
  // the request is unusable or the work cannot be queued (`done` is then dropped uncalled);
  // otherwise `done` reports the outcome later. Any thread.
  Status print_to_pdf(PdfPrintRequest request, PrintCompletion done);

  // Handlers run on the main thread.
  void add_page_load_handler(PageLoadHandler handler);

 protected:
  Webview(std::string label, std::weak_ptr<Window> window, std::shared_ptr<MainThread> main_thread);

  // Backends call these on the main thread.
  void dispatch_page_load(PageLoadStage stage);
  void mark_closed() { m_closed.store(true, std::memory_order_release); }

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
  HandlerList<PageLoadHandler> m_page_load_handlers;
};

inline constexpr const char* webview_closed_text = "the webview has been closed";

}  // namespace yeru::framework
