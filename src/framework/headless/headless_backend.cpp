/*
 * Keeps the in-memory desktop's windows, trays, options, observers and exit code behind one mutex
 * and answers the backend calls from them. Calls that return a result ask the failure script
 * first, before touching that state. Creating a window sizes and places it from the primary
 * monitor, links it with its webview, lists it and then posts the page load to the main thread.
 * The mutex is not recursive, so it is held only in short blocks and released before find_window,
 * observers or completions are called.
 */
#include "framework/headless/headless_backend.hpp"

#include "core/text_format.hpp"
#include "framework/headless/headless_main_thread.hpp"

#include <algorithm>
#include <cmath>
#include <future>
#include <limits>

namespace yeru::framework {

namespace {

// Turns a logical length into physical pixels, rounded and clamped to the unsigned range: 801 at
// scale 1.5 is 1201.5 and gives 1202, while 0.4 at scale 1 gives 0.
std::uint32_t scaled_length(double logical, double scale) {
  const double physical = std::round(logical * scale);
  // The negated comparison also catches NaN, which compares false with everything and must not
  // reach the cast below.
  if (!(physical > 0)) return 0;
  if (physical >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(physical);
}

std::int32_t centred(std::int32_t area_start, std::uint32_t area_length, std::uint32_t length) {
  // The subtraction is done in 64 bits because a window longer than its area gives a negative
  // difference: start 0, area 1040 and length 1200 give -80, where unsigned arithmetic would wrap.
  const std::int64_t start = area_start + (static_cast<std::int64_t>(area_length) - length) / 2;
  return static_cast<std::int32_t>(start);
}

}  // namespace

std::shared_ptr<HeadlessBackend> HeadlessBackend::create(HeadlessOptions options) {
  // The constructor is private, so make_shared cannot reach it. The object must be owned by a
  // shared_ptr because create_window hands out weak_from_this.
  return std::shared_ptr<HeadlessBackend>(new HeadlessBackend(std::move(options)));
}

HeadlessBackend::HeadlessBackend(HeadlessOptions options)
    : m_main_thread(std::make_shared<HeadlessMainThread>()), m_options(std::move(options)) {}

// Windows and trays share the main-thread object and may outlive the backend, so the loop is ended
// here and not left to the last owner.
HeadlessBackend::~HeadlessBackend() { stop(); }

void HeadlessBackend::stop() { m_main_thread->stop(); }

std::shared_ptr<MainThread> HeadlessBackend::main_thread() { return m_main_thread; }

std::shared_ptr<Window> HeadlessBackend::find_window(std::string_view label) { return headless_window(label); }

std::shared_ptr<HeadlessWindow> HeadlessBackend::headless_window(std::string_view label) {
  std::lock_guard lock(m_mutex);
  for (const auto& window : m_windows) {
    if (window->label() == label) return window;
  }
  return nullptr;
}

std::vector<std::shared_ptr<Window>> HeadlessBackend::list_windows() {
  std::lock_guard lock(m_mutex);
  return {m_windows.begin(), m_windows.end()};
}

Result<std::shared_ptr<Window>> HeadlessBackend::create_window(const WindowSpec& window_spec) {
  if (auto failure = m_failures.failure_of("create_window")) return Error{*failure};
  if (find_window(window_spec.label)) return Error{format_text("a window labelled {} already exists", window_spec.label)};

  HeadlessWindowState initial;
  {
    std::lock_guard lock(m_mutex);
    // An index beyond the monitor list counts as no primary monitor. The window then gets scale
    // 1.0 and is not centred.
    if (m_options.primary_monitor && *m_options.primary_monitor < m_options.monitors.size()) {
      initial.monitor = m_options.monitors[*m_options.primary_monitor];
    }
  }
  const double scale = initial.monitor ? initial.monitor->scale_factor : 1.0;
  initial.inner_size = {scaled_length(window_spec.width, scale), scaled_length(window_spec.height, scale)};
  if (window_spec.center && initial.monitor) {
    const auto& area = initial.monitor->work_area;
    // Centring uses the work area, not the whole monitor: an 800x600 window in a 1920x1040 area at
    // 0,0 lands at 560,220.
    initial.position = {centred(area.position.x, area.size.width, initial.inner_size.width),
                        centred(area.position.y, area.size.height, initial.inner_size.height)};
  }
  initial.visible = window_spec.visible;
  // A window created hidden starts unfocused, even when focus was asked for.
  initial.focused = window_spec.visible && window_spec.focused;
  initial.decorated = window_spec.decorations;
  initial.background_color = window_spec.background_color;

  // The window and webview get weak pointers to the backend, because m_windows owns the window and
  // a strong pointer back would form a cycle.
  auto window = std::make_shared<HeadlessWindow>(window_spec.label, m_main_thread, weak_from_this(), initial);
  auto webview = std::make_shared<HeadlessWebview>(window_spec.label, window, m_main_thread, weak_from_this());
  // Attached before the window is listed, so that a thread which finds the window by label also
  // finds its webview.
  window->attach_webview(webview);
  {
    std::lock_guard lock(m_mutex);
    m_windows.push_back(window);
  }
  // The page "loads" once the creating task is done, as a real one would.
  m_main_thread->post([webview] {
    // The webview may have been closed while this task was waiting in the queue.
    if (!webview->is_closed()) webview->simulate_page_load();
  });
  return std::shared_ptr<Window>(window);
}

Result<std::optional<Monitor>> HeadlessBackend::primary_monitor() {
  if (auto failure = m_failures.failure_of("primary_monitor")) return Error{*failure};
  std::lock_guard lock(m_mutex);
  if (!m_options.primary_monitor || *m_options.primary_monitor >= m_options.monitors.size()) {
    return std::optional<Monitor>{};
  }
  return std::optional<Monitor>{m_options.monitors[*m_options.primary_monitor]};
}

Result<std::vector<Monitor>> HeadlessBackend::available_monitors() {
  if (auto failure = m_failures.failure_of("available_monitors")) return Error{*failure};
  std::lock_guard lock(m_mutex);
  return m_options.monitors;
}

Result<PhysicalPosition> HeadlessBackend::cursor_position() {
  if (auto failure = m_failures.failure_of("cursor_position")) return Error{*failure};
  std::lock_guard lock(m_mutex);
  if (!m_options.cursor) return Error{"the pointer is on no screen"};
  return *m_options.cursor;
}

void HeadlessBackend::request_clipboard_text(std::function<void(Result<std::string>)> done) {
  // The scripted name here is "read_clipboard_text", not the method's own name. A scripted failure
  // is answered at once on the calling thread, whereas the text goes through the main thread.
  if (auto failure = m_failures.failure_of("read_clipboard_text")) return done(Error{*failure});
  std::string text;
  {
    std::lock_guard lock(m_mutex);
    // The text is read now, so options replaced before the posted task runs do not change the
    // answer.
    text = m_options.clipboard_text;
  }
  // The owner answers later, as a real one does.
  auto shared_done = std::make_shared<std::function<void(Result<std::string>)>>(std::move(done));
  // post returns false once the main thread is stopping. The callback is shared so that it is
  // still at hand then to report the failure; moved into the task, it would be lost.
  if (!m_main_thread->post([shared_done, text] { (*shared_done)(text); })) (*shared_done)(Error{event_loop_gone_text});
}

HeadlessTray::HeadlessTray(std::string id, TraySpec spec, std::shared_ptr<MainThread> main_thread)
    : Tray(std::move(id)), m_spec(std::move(spec)), m_main_thread(std::move(main_thread)) {}

void HeadlessTray::click_menu_item(const std::string& id) {
  // Only entries of kind item can be clicked; an entry of another kind with the same id does not
  // count.
  const bool known = std::any_of(m_spec.menu.begin(), m_spec.menu.end(), [&](const MenuItem& item) {
    return item.kind == MenuItem::Kind::item && item.id == id;
  });
  if (!known || !m_spec.on_menu_item) return;
  (void)run_on_main(*m_main_thread, [this, id]() -> Status {
    m_spec.on_menu_item(id);
    return ok_status();
  });
}

void HeadlessTray::send_icon_event(const TrayIconEvent& event) {
  if (!m_spec.on_icon_event) return;
  (void)run_on_main(*m_main_thread, [this, event]() -> Status {
    m_spec.on_icon_event(event);
    return ok_status();
  });
}

Result<std::shared_ptr<Tray>> HeadlessBackend::create_tray(const TraySpec& tray_spec) {
  if (auto failure = m_failures.failure_of("create_tray")) return Error{*failure};
  std::lock_guard lock(m_mutex);
  // A missing id is made from the number of trays, named ones included: with two present, the next
  // is "tray-3".
  std::string id = tray_spec.id.empty() ? format_text("tray-{}", m_trays.size() + 1) : tray_spec.id;
  auto tray = std::make_shared<HeadlessTray>(std::move(id), tray_spec, m_main_thread);
  m_trays.push_back(tray);
  return std::shared_ptr<Tray>(tray);
}

std::vector<std::shared_ptr<HeadlessTray>> HeadlessBackend::trays() const {
  std::lock_guard lock(m_mutex);
  return m_trays;
}

void HeadlessBackend::request_exit(int exit_code) {
  {
    std::lock_guard lock(m_mutex);
    // The first exit code wins: a request for 3 followed by one for 0 leaves 3.
    if (!m_exit_code) m_exit_code = exit_code;
  }
  m_exit_changed.notify_all();
}

void HeadlessBackend::set_options(HeadlessOptions options) {
  std::lock_guard lock(m_mutex);
  m_options = std::move(options);
}

void HeadlessBackend::set_event_observer(EventObserver observer) {
  std::lock_guard lock(m_mutex);
  m_event_observer = std::move(observer);
}

void HeadlessBackend::set_channel_observer(ChannelObserver observer) {
  std::lock_guard lock(m_mutex);
  m_channel_observer = std::move(observer);
}

std::optional<int> HeadlessBackend::exit_code() const {
  std::lock_guard lock(m_mutex);
  return m_exit_code;
}

std::optional<int> HeadlessBackend::wait_for_exit(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_mutex);
  // The predicate makes this return at once if the exit was requested earlier, and ignores
  // spurious wakeups. After a timeout the result is still empty.
  m_exit_changed.wait_for(lock, timeout, [this] { return m_exit_code.has_value(); });
  return m_exit_code;
}

void HeadlessBackend::run_on_main(const std::function<void()>& task) {
  // A task posted from the main thread could not start until this call returned, so waiting for it
  // there would deadlock.
  if (m_main_thread->is_current()) {
    task();
    return;
  }
  std::promise<void> done;
  auto finished = done.get_future();
  if (!m_main_thread->post([&] {
        task();
        done.set_value();
      })) {
    return;
  }
  finished.wait();
}

void HeadlessBackend::observe_event(const std::string& label, const std::string& event,
                                    const std::string& payload_json) {
  EventObserver observer;
  {
    std::lock_guard lock(m_mutex);
    // Copied under the lock and called after its release, so an observer may call the backend or
    // replace itself without blocking on m_mutex.
    observer = m_event_observer;
  }
  if (observer) observer(label, event, payload_json);
}

void HeadlessBackend::observe_channel_message(const std::string& label, std::uint32_t channel_id,
                                              const std::string& message_json) {
  ChannelObserver observer;
  {
    std::lock_guard lock(m_mutex);
    observer = m_channel_observer;
  }
  if (observer) observer(label, channel_id, message_json);
}

void HeadlessBackend::forget_window(const std::string& label) {
  std::lock_guard lock(m_mutex);
  // An unknown label removes nothing. A window still held elsewhere lives on after it leaves the
  // list.
  std::erase_if(m_windows, [&](const auto& window) { return window->label() == label; });
}

}  // namespace yeru::framework
