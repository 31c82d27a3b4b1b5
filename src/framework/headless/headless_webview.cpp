/*
 * Plays a web page in memory. Operations hand m_log their public name and a state change; events
 * and channel messages are logged first and then passed to the backend's observers, if the backend
 * still exists. A print follows the mode the test has set: it is answered at once, kept until
 * complete_held_prints, or not answered.
 */
#include "framework/headless/headless_webview.hpp"

#include "framework/headless/headless_backend.hpp"
#include "framework/headless/scripted_pdf.hpp"

#include <algorithm>

namespace yeru::framework {

// The base class is initialised first and gets a copy of main_thread; only the member may move it,
// or m_main_thread would end up null.
HeadlessWebview::HeadlessWebview(std::string label, std::weak_ptr<Window> window,
                                 std::shared_ptr<MainThread> main_thread, std::weak_ptr<HeadlessBackend> backend)
    : Webview(std::move(label), std::move(window), main_thread),
      m_backend(std::move(backend)),
      m_main_thread(std::move(main_thread)) {}

void HeadlessWebview::simulate_page_load() {
  dispatch_page_load(PageLoadStage::started);
  dispatch_page_load(PageLoadStage::finished);
}

void HeadlessWebview::listen_in_page(const std::string& event) {
  m_log.update([&](auto& s) { s.listened_events.push_back(event); });
}

bool HeadlessWebview::page_listens(std::string_view event) const {
  const auto events = m_log.state().listened_events;
  return std::find(events.begin(), events.end(), event) != events.end();
}

void HeadlessWebview::simulate_new_page() {
  begin_page();
  simulate_page_load();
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

void HeadlessWebview::set_print_mode(HeadlessPrintMode mode) {
  m_log.update([mode](auto& s) { s.print_mode = mode; });
}

void HeadlessWebview::set_print_pages(unsigned pages) {
  m_log.update([pages](auto& s) { s.print_pages = pages; });
}

void HeadlessWebview::do_print_to_pdf(const PdfPrintRequest& request, PrintCompletion done) {
  // The scripted result counts only in complete mode; a held or discarded print does not report
  // it.
  const Status scripted = m_log.record("print_to_pdf", "print_to_pdf");
  HeadlessWebviewState state;
  m_log.update([&](auto& s) {
    s.prints.push_back(request);
    // Copied in the same update that adds the request, so the mode and page count used below come
    // from one copy of the state.
    state = s;
  });
  switch (state.print_mode) {
    case HeadlessPrintMode::hold: {
      std::lock_guard lock(m_held_mutex);
      m_held_prints.push_back(HeldPrint{request, std::move(done)});
      return;
    }
    case HeadlessPrintMode::discard:
      // The completion is dropped uncalled, so the requester hears nothing from here.
      return;
    case HeadlessPrintMode::complete:
      break;
  }
  if (!scripted) return done(scripted);
  done(write_scripted_pdf(request, state.print_pages));
}

std::size_t HeadlessWebview::complete_held_prints() {
  std::vector<HeldPrint> held;
  {
    std::lock_guard lock(m_held_mutex);
    // Taking the whole list first lets a completion start another held print without blocking on
    // m_held_mutex; that print waits for the next call.
    held.swap(m_held_prints);
  }
  // Held prints get the page count set now, not the one in force when they were requested.
  const unsigned pages = m_log.state().print_pages;
  (void)run_on_main(*m_main_thread, [&]() -> Status {
    for (auto& print : held) print.done(write_scripted_pdf(print.request, pages));
    return ok_status();
  });
  return held.size();
}

}  // namespace yeru::framework
