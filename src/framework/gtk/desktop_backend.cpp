/*
 * Runs the GTK side of the program: it opens the display, hands out windows, monitors, clipboard
 * and trays, and runs the GLib loop until an exit code is recorded. One shared object holds the
 * state; its mutex guards the bridge, the window list and the exit code, while the loop pointer
 * belongs to the main thread. Work from other threads reaches GTK as tasks posted to that thread.
 * The expected order is create, run, shutdown, and signals, callers and the last closed window all
 * end the loop through the same exit request.
 */
#include "framework/gtk/desktop_backend.hpp"

#include "core/text_format.hpp"

#include "framework/gtk/desktop_window.hpp"
#include "framework/gtk/monitors.hpp"
#include "framework/gtk/status_notifier_item.hpp"

#include <glib-unix.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <exception>
#include <future>

namespace yeru::framework {

// --- Shared ---------------------------------------------------------------------------

std::shared_ptr<CommandBridge> DesktopBackend::Shared::bridge() const {
  std::lock_guard lock(m_mutex);
  // Answers a strong reference, so the bridge outlives the caller's use of it, or null when none
  // was set or its owner has let it go.
  return m_bridge.lock();
}

void DesktopBackend::Shared::set_bridge(std::weak_ptr<CommandBridge> bridge) {
  std::lock_guard lock(m_mutex);
  m_bridge = std::move(bridge);
}

std::shared_ptr<DesktopWindow> DesktopBackend::Shared::find_window(std::string_view label) const {
  std::lock_guard lock(m_mutex);
  for (const auto& window : m_windows) {
    // The first window added wins if two carry the same label. The returned reference keeps the
    // window alive after the lock is gone.
    if (window->label() == label) return window;
  }
  return nullptr;
}

std::vector<std::shared_ptr<DesktopWindow>> DesktopBackend::Shared::windows() const {
  std::lock_guard lock(m_mutex);
  // A copy, so callers can walk the windows and call into them without holding the mutex, even
  // while windows are added or forgotten.
  return m_windows;
}

void DesktopBackend::Shared::add_window(std::shared_ptr<DesktopWindow> window) {
  std::lock_guard lock(m_mutex);
  m_windows.push_back(std::move(window));
}

// The decision is made under the lock but acted on after it: request_exit takes the same mutex,
// which is not recursive.
void DesktopBackend::Shared::forget_window(const DesktopWindow& window) {
  bool last = false;
  {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_windows, [&](const auto& entry) { return entry.get() == &window; });
    last = m_windows.empty();
  }
  if (last && options.exit_when_last_window_closes) request_exit(0);
}

std::shared_ptr<DesktopWebview> DesktopBackend::Shared::find_webview(WebKitWebView* view) const {
  if (view == nullptr) return nullptr;
  // Walks a snapshot, so no lock is held while the windows are asked. A closed webview counts as
  // not found even if its view pointer still matches.
  for (const auto& window : windows()) {
    auto webview = window->desktop_webview();
    if (webview && webview->view() == view && !webview->is_closed()) return webview;
  }
  return nullptr;
}

void DesktopBackend::Shared::request_exit(int exit_code) {
  {
    std::lock_guard lock(m_mutex);
    // The first request wins: request_exit(3) followed by the last window's request_exit(0) leaves
    // 3.
    if (!m_exit_code) m_exit_code = exit_code;
  }
  // Quits the loop from inside it; a request made before run() quits the loop at its start.
  (void)main_thread->post([weak = weak_from_this()] {
    // The task holds the shared state weakly because that state owns the main thread object, whose
    // queue owns the task; a strong reference would form a cycle while the task waits.
    const auto self = weak.lock();
    if (self && self->loop != nullptr) g_main_loop_quit(self->loop);
  });
}

std::optional<int> DesktopBackend::Shared::exit_code() const {
  std::lock_guard lock(m_mutex);
  return m_exit_code;
}

// --- DesktopBackend -------------------------------------------------------------------

namespace {

glib::ObjectPtr<WebKitWebContext> make_web_context(const DesktopOptions& options) {
  if (!options.webview_data_dir) return glib::adopt_object(webkit_web_context_new_ephemeral());
  const std::string data = (*options.webview_data_dir / "data").string();
  const std::string cache = (*options.webview_data_dir / "cache").string();
  // The null ends the property list. The context takes its own reference to the manager, so the
  // local one may go at return.
  auto manager = glib::adopt_object(webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                    "base-cache-directory", cache.c_str(), nullptr));
  return glib::adopt_object(webkit_web_context_new_with_website_data_manager(manager.get()));
}

}  // namespace

Result<std::shared_ptr<DesktopBackend>> DesktopBackend::create(DesktopOptions options) {
  if (g_get_prgname() == nullptr) g_set_prgname(options.program_name.c_str());
  // Unlike gtk_init, this answers false instead of ending the process when no display can be
  // opened.
  if (!gtk_init_check(nullptr, nullptr)) return Error{"cannot open the display"};
  // The windows' class (WM_CLASS) is the program name itself, not GDK's capitalised form of
  // it: the program's desktop entry names it as StartupWMClass.
  gdk_set_program_class(options.program_name.c_str());
  auto shared = std::make_shared<Shared>();
  // Moves the options away, so any use of the local `options` has to come before this line.
  shared->options = std::move(options);
  // Records the calling thread as the main thread, which is why create must run on the loop's
  // thread.
  shared->main_thread = std::make_shared<DesktopMainThread>();
  shared->web_context = make_web_context(shared->options);
  register_uri_schemes(shared);
  return std::shared_ptr<DesktopBackend>(new DesktopBackend(std::move(shared)));
}

DesktopBackend::DesktopBackend(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}

// Others may still hold the main thread object; after this their posts fail instead of queueing
// work for a backend that is gone.
DesktopBackend::~DesktopBackend() { m_shared->main_thread->stop(); }

std::shared_ptr<MainThread> DesktopBackend::main_thread() { return m_shared->main_thread; }

std::shared_ptr<Window> DesktopBackend::find_window(std::string_view label) { return m_shared->find_window(label); }

std::vector<std::shared_ptr<Window>> DesktopBackend::list_windows() {
  const auto windows = m_shared->windows();
  return {windows.begin(), windows.end()};
}

Result<std::shared_ptr<Window>> DesktopBackend::create_window(const WindowSpec& window_spec) {
  // After shutdown nothing would destroy a new window, so none is made.
  if (m_shared->main_thread->stopped()) return Error{event_loop_gone_text};
  return std::shared_ptr<Window>(TRY(DesktopWindow::create(m_shared, window_spec)));
}

Result<std::optional<Monitor>> DesktopBackend::primary_monitor() { return primary_monitor_of_display(); }

Result<std::vector<Monitor>> DesktopBackend::available_monitors() { return list_monitors(); }

Result<PhysicalPosition> DesktopBackend::cursor_position() {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return Error{"there is no pointer device"};
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // GDK answers in logical pixels, so the point is multiplied by the scale found there: (800, 450)
  // at scale 2 becomes (1600, 900).
  const int scale = scale_at_logical_point(x, y);
  return PhysicalPosition{x * scale, y * scale};
}

void DesktopBackend::request_clipboard_text(std::function<void(Result<std::string>)> done) {
  using Done = std::function<void(Result<std::string>)>;
  // The owner, often another program, answers through the event loop; waiting for it in a
  // nested loop would run other tasks and events inside this call.
  gtk_clipboard_request_text(
      gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
      [](GtkClipboard*, const gchar* text, gpointer data) {
        // Takes back the heap copy made for this request, so it is freed on each way out, a
        // throwing handler included.
        const std::unique_ptr<Done> owned(static_cast<Done*>(data));
        // An exception must not unwind through GTK's C frames, so it ends here.
        try {
          if (text == nullptr) return (*owned)(Error{"the clipboard holds no text"});
          (*owned)(std::string(text));
        } catch (const std::exception& e) {
          std::fprintf(stderr, "[yeru] clipboard answer failed: %s\n", e.what());
        }
      },
      new Done(std::move(done)));
}

Status DesktopBackend::write_clipboard_text(std::string text) {
  return run_on_main(*m_shared->main_thread, [text = std::move(text)]() -> Status {
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(), static_cast<gint>(text.size()));
    return ok_status();
  });
}

Result<std::shared_ptr<Tray>> DesktopBackend::create_tray(const TraySpec& tray_spec) {
  static std::atomic<unsigned> trays{0};
  // The counter is shared by the whole process and advances only for trays without an id: the
  // first becomes "com.yeru.editor-tray-1" under the default program name.
  std::string id = tray_spec.id.empty() ? format_text("{}-tray-{}", m_shared->options.program_name, ++trays) : tray_spec.id;
  auto tray = StatusNotifierItem::create(std::move(id), tray_spec);
  if (!tray) return std::move(tray).take_error();
  return std::shared_ptr<Tray>(std::move(*tray));
}

void DesktopBackend::request_exit(int exit_code) { m_shared->request_exit(exit_code); }

bool DesktopBackend::exit_requested() { return m_shared->exit_code().has_value(); }

void DesktopBackend::set_bridge(std::weak_ptr<CommandBridge> bridge) { m_shared->set_bridge(std::move(bridge)); }

void DesktopBackend::exit_on_termination_signals() {
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    // GLib delivers the signal as a loop event, so the callback is ordinary main-thread code and
    // may take locks, which a raw signal handler could not. Each source owns its own weak
    // reference, freed along with the source.
    g_unix_signal_add_full(
        G_PRIORITY_DEFAULT, signal_number,
        [](gpointer data) -> gboolean {
          if (auto shared = static_cast<std::weak_ptr<Shared>*>(data)->lock()) shared->request_exit(0);
          // Stays installed, so a repeated signal during the exit is handled the same way.
          return G_SOURCE_CONTINUE;
        },
        new std::weak_ptr<Shared>(m_shared), [](gpointer data) { delete static_cast<std::weak_ptr<Shared>*>(data); });
  }
}

int DesktopBackend::run() {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // Set before the loop starts so that a queued exit task finds it, and cleared before the unref
  // so that a later task cannot quit a freed loop.
  m_shared->loop = loop;
  g_main_loop_run(loop);
  m_shared->loop = nullptr;
  g_main_loop_unref(loop);
  return m_shared->exit_code().value_or(0);
}

void DesktopBackend::shutdown() {
  // Windows go first and the queue stops last, so tasks posted during their destruction are
  // dropped too.
  for (const auto& window : m_shared->windows()) window->destroy_now();
  m_shared->main_thread->stop();
}

namespace {

struct PageCall {
  // Shared by the waiting thread and the page's callback, so an answer that comes after the
  // deadline still has a valid promise to fill.
  std::promise<Result<std::string>> promise;

  // `data` is a heap copy of the caller's shared_ptr, released here.
  static void finished(GObject* source, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<std::shared_ptr<PageCall>> held(static_cast<std::shared_ptr<PageCall>*>(data));
    PageCall* call = held->get();
    GError* raw_error = nullptr;
    auto value = glib::adopt_object(
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &raw_error));
    const glib::ErrorPtr error(raw_error);
    if (error) return call->promise.set_value(Error{error->message});
    const glib::CharPtr json(value ? jsc_value_to_json(value.get(), 0) : nullptr);
    call->promise.set_value(std::string(json ? json.get() : "null"));
  }
};

}  // namespace

Result<std::string> DesktopBackend::call_page_function(std::string_view label, std::string function_body,
                                                       std::chrono::milliseconds deadline) {
  // Waiting here on the main thread would block the very loop that has to run the posted task.
  if (m_shared->main_thread->is_current()) return Error{"call_page_function waits for the main thread"};
  auto window = m_shared->find_window(label);
  if (!window) return Error{"no such window"};
  auto call = std::make_shared<PageCall>();
  auto answer = call->promise.get_future();
  // The task owns all it uses, because it may run after the caller has given up at the deadline.
  const bool posted = m_shared->main_thread->post([window, body = std::move(function_body), call] {
    auto webview = window->desktop_webview();
    // Checked again on the main thread, since the webview may close between the lookup and this
    // task.
    if (!webview || webview->is_closed()) return call->promise.set_value(Error{"the webview has been closed"});
    webkit_web_view_call_async_javascript_function(webview->view(), body.c_str(), static_cast<gssize>(body.size()),
                                                   nullptr, nullptr, nullptr, nullptr, &PageCall::finished,
                                                   new std::shared_ptr<PageCall>(call));
  });
  if (!posted) return Error{event_loop_gone_text};
  // The deadline covers the time in the queue as well: with 500 ms, a task that waits 200 leaves
  // the page 300. If the queue stops first, the task is dropped unrun and, as `call` keeps the
  // promise alive, the wait lasts until the deadline.
  if (answer.wait_for(deadline) != std::future_status::ready) return Error{"the page did not answer in time"};
  return answer.get();
}

}  // namespace yeru::framework
