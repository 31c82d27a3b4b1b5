#include "framework/gtk/offscreen_page.hpp"

#include "framework/gtk/glib_ptr.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <utility>

namespace yeru::framework {

namespace {

// Resolves once the engine has run two rendering updates of the page: the first has then
// been painted and handed to the compositor, whose frame reaches the view at about the same
// time. Runs in a world of its own, out of the page's reach.
constexpr const char* frame_rendered_script =
    "await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));\n"
    "return true;";
constexpr const char* script_world = "yeru-first-paint";

// How long to wait for the frame's own draw once the engine has rendered it: when the frame
// reached the view before the script's answer, no further draw may come.
constexpr guint frame_grace_ms = 100;

}  // namespace

// What the signal handlers see; it outlives none of them (they are disconnected first).
struct OffscreenPage::Watch {
  GtkWidget* offscreen = nullptr;
  GtkWidget* picture = nullptr;
  WebKitWebView* view = nullptr;
  std::function<void()> on_painted;
  glib::ObjectPtr<GCancellable> cancellable = glib::adopt_object(g_cancellable_new());
  unsigned load = 0;             // counts loads started, so a late answer of an older one is ignored
  int draws = 0;                 // the view's draws since the current load started
  bool rendered = false;         // the engine has rendered a frame of the current page
  bool painted = false;          // reported; nothing more to do
  guint grace = 0;               // the grace timer, while it runs
  guint report = 0;              // the idle source that reports, while queued
  std::weak_ptr<Watch> self;

  void check() {
    if (painted || !rendered) return;
    // The commit of the page draws the view once, empty; the frame's own draw comes after it.
    if (draws < 2 && grace != 0) return;
    painted = true;
    if (grace != 0) g_source_remove(std::exchange(grace, 0U));
    // Not from inside a draw: the window is shown from the loop.
    report = g_idle_add(
        [](gpointer data) -> gboolean {
          auto* watch = static_cast<Watch*>(data);
          watch->report = 0;
          try {
            watch->on_painted();
          } catch (const std::exception& e) {
            std::fprintf(stderr, "[yeru] first-paint handler failed: %s\n", e.what());
          }
          return G_SOURCE_REMOVE;
        },
        this);
  }

  void frame_rendered() {
    rendered = true;
    if (draws < 2) {
      grace = g_timeout_add(
          frame_grace_ms,
          [](gpointer data) -> gboolean {
            auto* watch = static_cast<Watch*>(data);
            watch->grace = 0;
            watch->check();
            return G_SOURCE_REMOVE;
          },
          this);
    }
    check();
  }

  struct Answer {
    std::weak_ptr<Watch> watch;
    unsigned load;
  };

  static void answered(GObject* source, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<Answer> answer(static_cast<Answer*>(data));
    GError* raw_error = nullptr;
    auto value = glib::adopt_object(
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &raw_error));
    const glib::ErrorPtr error(raw_error);
    const auto watch = answer->watch.lock();
    // A page replaced meanwhile has its own answer coming; a failed one (the page went away)
    // reports nothing.
    if (!watch || error || watch->load != answer->load) return;
    watch->frame_rendered();
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* watch = static_cast<Watch*>(data);
    if (watch->painted) return;
    if (event == WEBKIT_LOAD_STARTED) {
      ++watch->load;
      watch->draws = 0;
      watch->rendered = false;
      if (watch->grace != 0) g_source_remove(std::exchange(watch->grace, 0U));
    } else if (event == WEBKIT_LOAD_COMMITTED) {
      webkit_web_view_call_async_javascript_function(view, frame_rendered_script, -1, nullptr, script_world, nullptr,
                                                     watch->cancellable.get(), &Watch::answered,
                                                     new Answer{watch->self, watch->load});
    }
  }

  static gboolean on_view_draw(GtkWidget*, cairo_t*, gpointer data) {
    auto* watch = static_cast<Watch*>(data);
    if (watch->painted) return FALSE;
    ++watch->draws;
    if (watch->rendered) {
      if (watch->grace != 0) g_source_remove(std::exchange(watch->grace, 0U));
      watch->check();
    }
    return FALSE;
  }

  static gboolean on_damage(GtkWidget*, GdkEvent*, gpointer data) {
    gtk_widget_queue_draw(static_cast<Watch*>(data)->picture);
    return FALSE;
  }

  static gboolean draw_picture(GtkWidget*, cairo_t* cr, gpointer data) {
    auto* watch = static_cast<Watch*>(data);
    if (cairo_surface_t* page = gtk_offscreen_window_get_surface(GTK_OFFSCREEN_WINDOW(watch->offscreen))) {
      cairo_set_source_surface(cr, page, 0, 0);
      cairo_paint(cr);
    }
    return TRUE;
  }
};

OffscreenPage::OffscreenPage(GtkWidget* content, WebKitWebView* view, int width, int height, GdkVisual* visual,
                             std::function<void()> on_painted)
    : m_offscreen(gtk_offscreen_window_new()), m_picture(gtk_drawing_area_new()), m_watch(std::make_shared<Watch>()) {
  m_watch->offscreen = m_offscreen;
  m_watch->picture = m_picture;
  m_watch->view = view;
  m_watch->on_painted = std::move(on_painted);
  m_watch->self = m_watch;
  if (visual != nullptr) {
    gtk_widget_set_visual(m_offscreen, visual);
    gtk_widget_set_app_paintable(m_offscreen, TRUE);
  }
  resize(width, height);
  gtk_container_add(GTK_CONTAINER(m_offscreen), content);
  g_signal_connect(view, "load-changed", G_CALLBACK(&Watch::on_load_changed), m_watch.get());
  g_signal_connect_after(view, "draw", G_CALLBACK(&Watch::on_view_draw), m_watch.get());
  g_signal_connect(m_offscreen, "damage-event", G_CALLBACK(&Watch::on_damage), m_watch.get());
  g_signal_connect(m_picture, "draw", G_CALLBACK(&Watch::draw_picture), m_watch.get());
  gtk_widget_show_all(m_offscreen);
  gtk_widget_show(m_picture);
}

OffscreenPage::~OffscreenPage() {
  g_cancellable_cancel(m_watch->cancellable.get());
  g_signal_handlers_disconnect_by_data(m_watch->view, m_watch.get());
  g_signal_handlers_disconnect_by_data(m_picture, m_watch.get());
  g_signal_handlers_disconnect_by_data(m_offscreen, m_watch.get());
  if (m_watch->grace != 0) g_source_remove(m_watch->grace);
  if (m_watch->report != 0) g_source_remove(m_watch->report);
  gtk_widget_destroy(m_offscreen);
}

void OffscreenPage::resize(int width, int height) {
  gtk_widget_set_size_request(m_offscreen, std::max(1, width), std::max(1, height));
  gtk_window_resize(GTK_WINDOW(m_offscreen), std::max(1, width), std::max(1, height));
}

}  // namespace yeru::framework
