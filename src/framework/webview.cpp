/*
 * Brings calls from any thread to the engine on the main thread, in two ways. Settings and
 * commands pass through on_live_webview, which waits for the answer; events and channel messages
 * are posted, so their ok means queued, not delivered. Prints report through a callback. Each path
 * tests for a closed webview again where the work runs, since it may close while the work waits.
 * The work holds a shared owner, so a webview must itself be owned by a shared_ptr.
 */
#include "framework/webview.hpp"

#include <algorithm>
#include <cmath>

namespace yeru::framework {

Webview::Webview(std::string label, std::weak_ptr<Window> window, std::shared_ptr<MainThread> main_thread)
    : m_label(std::move(label)), m_window(std::move(window)), m_main_thread(std::move(main_thread)) {}

template <class Operation>
Status Webview::on_live_webview(Operation operation) {
  // Operations capture a bare `this`; `self` keeps that pointer valid until they have run.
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
  // No page number travels with the event, so after a page change it goes to the page shown when
  // it runs. If the webview closes first, it is dropped although the caller already had ok.
  const bool posted = m_main_thread->post([self, event = std::move(event), payload = std::move(payload_json)] {
    if (!self->is_closed()) self->deliver_event(event, payload);
  });
  if (!posted) return Error{event_loop_gone_text};
  return ok_status();
}

Status Webview::post_channel_message(PageNumber page, std::uint32_t channel_id, std::string message_json,
                                     std::shared_ptr<void> ticket) {
  std::vector<std::string> messages;
  // Moves the string in; a braced initializer list would copy it.
  messages.push_back(std::move(message_json));
  return post_channel_messages(page, channel_id, std::move(messages), std::move(ticket));
}

Status Webview::post_channel_messages(PageNumber page, std::uint32_t channel_id, std::vector<std::string> messages_json,
                                      std::shared_ptr<void> ticket) {
  if (is_closed()) return Error{webview_closed_text};
  // Pages count up from 1, so a message for page 1 is refused here once begin_page has made it 2.
  if (page != this->page()) return Error{page_gone_text};
  auto self = shared_from_this();
  // Checked again where it is delivered: the page may be replaced while the messages wait.
  const bool posted =
      m_main_thread->post([self, page, channel_id, messages = std::move(messages_json), ticket = std::move(ticket)] {
        // Tested before each message: if the page changes after the first of three, the other two
        // are dropped. The ticket is only held, and goes when this closure is destroyed, early
        // return included.
        for (const auto& message : messages) {
          if (self->is_closed() || self->page() != page) return;
          self->deliver_channel_message(channel_id, message);
        }
      });
  if (!posted) return Error{event_loop_gone_text};
  return ok_status();
}

namespace {

// std::clamp returns a NaN unchanged, as comparisons with it are false, so it is caught first.
// Otherwise 0.5 becomes 1, 8.5 stays, and 500 or infinity becomes 200.
double page_inches(double requested) {
  if (std::isnan(requested)) return smallest_page_inches;
  return std::clamp(requested, smallest_page_inches, largest_page_inches);
}

// Lets only the first outcome through, whatever the engine reports after it.
PrintCompletion once(PrintCompletion done) {
  // Copies of the returned function share this slot. It is emptied before the call, so a second
  // report, even one made from inside `done`, finds null and does nothing.
  auto slot = std::make_shared<PrintCompletion>(std::move(done));
  return [slot](Status outcome) {
    if (auto taken = std::exchange(*slot, nullptr)) taken(std::move(outcome));
  };
}

}  // namespace

Status Webview::print_to_pdf(PdfPrintRequest request, PrintCompletion done) {
  // The empty test comes first because front() needs a character. A NUL inside the string would
  // cut the path short in a C interface.
  if (request.path.empty() || request.path.front() != '/' || request.path.find('\0') != std::string::npos) {
    return Error{"the PDF path must be an absolute path"};
  }
  if (is_closed()) return Error{webview_closed_text};
  request.page_width = page_inches(request.page_width);
  request.page_height = page_inches(request.page_height);
  auto self = shared_from_this();
  auto start = [self, request = std::move(request), done = once(std::move(done))]() mutable {
    // The caller has its status by the time queued work runs, so a close in between is reported
    // through `done`.
    if (self->is_closed()) return done(Error{webview_closed_text});
    self->do_print_to_pdf(request, std::move(done));
  };
  // Started inline here, so a backend that answers at once calls `done` before this method
  // returns.
  if (m_main_thread->is_current()) {
    start();
    return ok_status();
  }
  if (!m_main_thread->post(std::move(start))) return Error{event_loop_gone_text};
  return ok_status();
}

void Webview::add_page_load_handler(PageLoadHandler handler) { m_page_load_handlers.add(std::move(handler)); }

void Webview::dispatch_page_load(PageLoadStage stage) { m_page_load_handlers.run(*this, stage); }

void Webview::add_page_process_ended_handler(PageProcessEndedHandler handler) {
  m_process_ended_handlers.add(std::move(handler));
}

void Webview::dispatch_page_process_ended(const std::string& reason) { m_process_ended_handlers.run(*this, reason); }

}  // namespace yeru::framework
