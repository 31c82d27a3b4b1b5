#include "framework/headless/headless_webview.hpp"

#include "framework/headless/headless_backend.hpp"
#include "framework/headless/scripted_pdf.hpp"

namespace yeru::framework {

HeadlessWebview::HeadlessWebview(std::string label, std::weak_ptr<Window> window,
                                 std::shared_ptr<MainThread> main_thread, std::weak_ptr<HeadlessBackend> backend)
    : Webview(std::move(label), std::move(window), main_thread),
      m_backend(std::move(backend)),
      m_main_thread(std::move(main_thread)) {}

HeadlessWebviewState HeadlessWebview::state() const {
  std::lock_guard lock(m_mutex);
  return m_state;
}

std::vector<std::string> HeadlessWebview::calls() const {
  std::lock_guard lock(m_mutex);
  return m_calls;
}

void HeadlessWebview::simulate_page_load() {
  dispatch_page_load(PageLoadStage::started);
  dispatch_page_load(PageLoadStage::finished);
}

Status HeadlessWebview::record(const std::string& call, const std::string& operation) {
  {
    std::lock_guard lock(m_mutex);
    m_calls.push_back(call);
  }
  if (auto failure = m_failures.failure_of(operation)) return Error{*failure};
  return ok_status();
}

Status HeadlessWebview::do_set_background_color(Rgba color) {
  auto status = record("set_background_color", "set_background_color");
  if (!status) return status;
  std::lock_guard lock(m_mutex);
  m_state.background_color = color;
  return status;
}

Status HeadlessWebview::do_open_devtools() {
  auto status = record("open_devtools", "open_devtools");
  if (!status) return status;
  std::lock_guard lock(m_mutex);
  ++m_state.devtools_opened;
  return status;
}

Status HeadlessWebview::do_reload() {
  auto status = record("reload", "reload");
  if (!status) return status;
  std::lock_guard lock(m_mutex);
  ++m_state.reloads;
  return status;
}

Status HeadlessWebview::do_disable_browser_accelerator_keys() {
  auto status = record("disable_browser_accelerator_keys", "disable_browser_accelerator_keys");
  if (!status) return status;
  std::lock_guard lock(m_mutex);
  m_state.browser_accelerator_keys = false;
  return status;
}

void HeadlessWebview::deliver_event(const std::string& event, const std::string& payload_json) {
  {
    std::lock_guard lock(m_mutex);
    m_state.events.push_back({event, payload_json});
  }
  if (auto backend = m_backend.lock()) backend->observe_event(label(), event, payload_json);
}

void HeadlessWebview::deliver_channel_message(std::uint32_t channel_id, const std::string& message_json) {
  {
    std::lock_guard lock(m_mutex);
    m_state.channel_messages.push_back({channel_id, message_json});
  }
  if (auto backend = m_backend.lock()) backend->observe_channel_message(label(), channel_id, message_json);
}

}  // namespace yeru::framework

namespace yeru::framework {

void HeadlessWebview::set_print_mode(HeadlessPrintMode mode) {
  std::lock_guard lock(m_mutex);
  m_print_mode = mode;
}

void HeadlessWebview::set_print_pages(unsigned pages) {
  std::lock_guard lock(m_mutex);
  m_print_pages = pages;
}

void HeadlessWebview::do_print_to_pdf(const PdfPrintRequest& request, PrintCompletion done) {
  HeadlessPrintMode mode;
  unsigned pages;
  {
    std::lock_guard lock(m_mutex);
    m_calls.push_back("print_to_pdf");
    m_state.prints.push_back(request);
    mode = m_print_mode;
    pages = m_print_pages;
    if (mode == HeadlessPrintMode::hold) {
      m_held_prints.push_back(HeldPrint{request, std::move(done)});
      return;
    }
  }
  if (mode == HeadlessPrintMode::discard) return;
  if (auto failure = m_failures.failure_of("print_to_pdf")) return done(Error{*failure});
  done(write_scripted_pdf(request, pages));
}

std::size_t HeadlessWebview::complete_held_prints() {
  std::vector<HeldPrint> held;
  unsigned pages;
  {
    std::lock_guard lock(m_mutex);
    held.swap(m_held_prints);
    pages = m_print_pages;
  }
  const std::size_t count = held.size();
  (void)run_on_main(*m_main_thread, [&]() -> Status {
    for (auto& print : held) print.done(write_scripted_pdf(print.request, pages));
    return ok_status();
  });
  return count;
}

}  // namespace yeru::framework
