/*
 * Drives one GTK 3 top-level window that holds a web view, turning the calls of the base class
 * into GTK requests and GTK signals into window events. Creation builds the hidden, realised
 * widget, registers it in the shared state, starts the page load and then either shows the window
 * or waits for the first paint of an off-screen page. Callers speak in physical pixels once the
 * window exists, GTK in logical ones, so sizes and positions are converted by the scale factor in
 * both directions. Closing asks the event handlers first, while destroying does not, and the
 * teardown order matters because GTK callbacks hold a raw pointer to the window object.
 */
#include "framework/gtk/desktop_window.hpp"

#include "core/ascii.hpp"
#include "core/text_format.hpp"
#include "framework/gtk/monitors.hpp"
#include "framework/gtk/settings_portal.hpp"
#include "framework/gtk/user_time.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

namespace yeru::framework {

namespace {

// Converts a physical coordinate or length to GTK's logical pixels. The scale must not be zero,
// which scale() ensures by returning at least 1.
int to_logical(std::int64_t physical, int scale) {
  // Floor division, so that negative positions on monitors left of the primary round alike.
  std::int64_t logical = physical / scale;
  // C++ division truncates toward zero, so a negative value with a remainder is moved down by one:
  // -3 at scale 2 gives -1, then -2, while 3 gives 1.
  if (physical % scale != 0 && physical < 0) --logical;
  // The input is 64 bits wide because it may come from an unsigned 32-bit size that does not fit
  // in an int.
  return static_cast<int>(std::clamp<std::int64_t>(logical, INT32_MIN, INT32_MAX));
}

int logical_length(double logical) {
  // Rounds to the nearest whole pixel and never goes below 1, so that 0.4 becomes 1 and 800.5
  // becomes 801.
  return static_cast<int>(std::clamp(std::lround(logical), 1L, static_cast<long>(INT32_MAX)));
}

std::uint32_t physical_length(int logical, int scale) {
  // The product is formed in 64 bits, since an int multiplication could overflow, and a negative
  // length becomes 0 instead of a huge unsigned number.
  return static_cast<std::uint32_t>(std::max<std::int64_t>(0, std::int64_t{logical} * scale));
}

// The X server time a startup-notification id carries ("..._TIME<ms>"), if any.
std::optional<guint32> time_of_startup_id(const std::string& id) {
  // The last marker counts, because the text before it is free-form and may contain the same
  // characters.
  const auto at = id.rfind("_TIME");
  // The marker is five characters long; with nothing after it there is no time to read.
  if (at == std::string::npos || at + 5 >= id.size()) return std::nullopt;
  std::uint64_t time = 0;
  for (std::size_t i = at + 5; i < id.size(); ++i) {
    // One character that is not a digit rejects the whole id: "a_TIME1234" gives 1234, but
    // "a_TIME12x" gives nothing rather than 12.
    if (!is_ascii_digit(id[i])) return std::nullopt;
    time = time * 10 + static_cast<std::uint64_t>(id[i] - '0');
    // Checked after each digit, so the 64-bit accumulator stays far from overflow however long the
    // digit run is.
    if (time > UINT32_MAX) return std::nullopt;
  }
  return static_cast<guint32>(time);
}

GdkWindowEdge gdk_edge(ResizeEdge edge) {
  switch (edge) {
    case ResizeEdge::north: return GDK_WINDOW_EDGE_NORTH;
    case ResizeEdge::south: return GDK_WINDOW_EDGE_SOUTH;
    case ResizeEdge::east: return GDK_WINDOW_EDGE_EAST;
    case ResizeEdge::west: return GDK_WINDOW_EDGE_WEST;
    case ResizeEdge::north_east: return GDK_WINDOW_EDGE_NORTH_EAST;
    case ResizeEdge::north_west: return GDK_WINDOW_EDGE_NORTH_WEST;
    case ResizeEdge::south_east: return GDK_WINDOW_EDGE_SOUTH_EAST;
    case ResizeEdge::south_west: return GDK_WINDOW_EDGE_SOUTH_WEST;
  }
  // Reached when the value matches none of the enumerators; it also gives the function a result on
  // every path.
  return GDK_WINDOW_EDGE_SOUTH_EAST;
}

// Gives the pointer's place in root-window coordinates, the form in which GTK's drag calls expect
// it. The result is empty when the display has no seat or the seat has no pointer.
std::optional<std::pair<int, int>> pointer_position(GtkWidget* widget) {
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return std::nullopt;
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  return std::pair{x, y};
}

// Builds the style sheet that do_set_background_color loads. CSS takes the colour channels as 0 to
// 255 but alpha as a fraction, so an alpha of 128 is written as 0.501961.
std::string css_colour(Rgba color) {
  return format_text("window { background-color: rgba({}, {}, {}, {}); }", color.red, color.green, color.blue,
                     std::to_string(color.alpha / 255.0));
}

}  // namespace

// Label errors are returned before any widget exists, so a refused call leaves nothing to undo.
Result<std::shared_ptr<DesktopWindow>> DesktopWindow::create(const std::shared_ptr<DesktopBackend::Shared>& shared,
                                                             const WindowSpec& window_spec) {
  if (window_spec.label.empty()) return Error{"a window needs a label"};
  if (shared->find_window(window_spec.label)) return Error{format_text("a window labelled {} already exists", window_spec.label)};
  // Building is a separate step after make_shared because place_content needs weak_from_this and
  // shared_from_this, which do not work inside a constructor.
  auto window = std::make_shared<DesktopWindow>(window_spec.label, shared);
  window->build(window_spec);
  // Registered before the load starts, so that the window can already be found by its label when
  // page events begin to arrive.
  shared->add_window(window);
  window->m_webview->load(page_uri_for(window_spec.url));
  // An off-screen page exists only if the window is to appear once painted. The window then stays
  // hidden, and the wish for focus is kept for show_when_painted to carry out.
  if (window_spec.visible && window->m_offscreen_page) {
    window->m_waiting_for_paint = true;
    window->m_focus_when_shown = window_spec.focused;
  } else if (window_spec.visible) {
    gtk_widget_show(window->m_window);
    if (window_spec.focused) gtk_window_present(GTK_WINDOW(window->m_window));
  }
  return window;
}

// The base class is initialised before the members, so main_thread is read while shared still
// holds its pointer; the move into m_shared comes afterwards.
DesktopWindow::DesktopWindow(std::string label, std::shared_ptr<DesktopBackend::Shared> shared)
    : Window(std::move(label), shared->main_thread), m_shared(std::move(shared)) {}

DesktopWindow::~DesktopWindow() = default;

void DesktopWindow::build(const WindowSpec& window_spec) {
  m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(m_window);
  gtk_window_set_title(window, window_spec.title.c_str());
  // Windows of one program may share a title (the splash and the main window); the role tells
  // them apart for the window manager's session handling and for tests.
  gtk_window_set_role(window, label().c_str());
  gtk_window_set_default_size(window, logical_length(window_spec.width), logical_length(window_spec.height));
  if (window_spec.min_width || window_spec.min_height) {
    GdkGeometry hints{};
    // One limit may be given without the other. GTK takes both from the same hints, so the missing
    // one becomes 1, which restricts nothing.
    hints.min_width = window_spec.min_width ? logical_length(*window_spec.min_width) : 1;
    hints.min_height = window_spec.min_height ? logical_length(*window_spec.min_height) : 1;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (window_spec.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(window, window_spec.resizable);
  if (!window_spec.resizable) {
    hold_fixed_size(logical_length(window_spec.width), logical_length(window_spec.height));
  }
  gtk_window_set_deletable(window, window_spec.closable);
  gtk_window_set_decorated(window, window_spec.decorations);
  gtk_window_set_keep_above(window, window_spec.always_on_top);
  gtk_window_set_skip_taskbar_hint(window, window_spec.skip_taskbar);
  gtk_window_set_skip_pager_hint(window, window_spec.skip_taskbar);
  gtk_window_set_accept_focus(window, TRUE);
  // This concerns the moment of mapping alone. The window still accepts focus later, for example
  // by a click, because accept_focus stays on.
  gtk_window_set_focus_on_map(window, window_spec.focused);
  // Without a compositor nothing blends a see-through window with what lies below: its
  // clear pixels would show stale screen contents, so it is painted opaque instead.
  GdkScreen* screen = gtk_widget_get_screen(m_window);
  const bool see_through = window_spec.transparent && gdk_screen_is_composited(screen);
  GdkVisual* see_through_visual = see_through ? gdk_screen_get_rgba_visual(screen) : nullptr;
  // The visual has to be chosen before the window is realised below, since a realised window keeps
  // the one it was created with. Being app-paintable stops GTK from filling the window with the
  // theme's background.
  if (see_through) {
    if (see_through_visual != nullptr) gtk_widget_set_visual(m_window, see_through_visual);
    gtk_widget_set_app_paintable(m_window, TRUE);
  }

  place_content(window_spec, see_through_visual);
  set_webview(m_webview);
  // A translucent colour is used only if the window can really be seen through. With alpha 128 and
  // no compositor neither branch runs and the default background stays. A see-through window
  // without a colour gets a fully clear page, as the web view would otherwise paint its own opaque
  // background.
  if (window_spec.background_color && (see_through || window_spec.background_color->alpha == 255)) {
    (void)do_set_background_color(*window_spec.background_color);
    (void)m_webview->set_background_color(*window_spec.background_color);
  } else if (see_through) {
    (void)m_webview->set_background_color(Rgba{0, 0, 0, 0});
  }

  // Realised now, so that the window's state (maximized, fullscreen) can be set and read
  // while it is still hidden.
  gtk_widget_realize(m_window);
  // Needs the GdkWindow that realising has just created.
  if (!window_spec.minimizable || !window_spec.maximizable) {
    int removed = 0;
    if (!window_spec.minimizable) removed |= GDK_FUNC_MINIMIZE;
    if (!window_spec.maximizable) removed |= GDK_FUNC_MAXIMIZE;
    // With GDK_FUNC_ALL set, the other bits name the functions to take away rather than those to
    // allow.
    gdk_window_set_functions(gtk_widget_get_window(m_window), static_cast<GdkWMFunction>(GDK_FUNC_ALL | removed));
  }
  // Connected last, so that the setup steps above cannot call a handler on a half-built window.
  connect_signals();
}

// Creates the web view and puts it either straight into the window or into an off-screen page
// whose picture the window shows. It runs before the window is realised and sets m_webview, which
// build uses right afterwards.
void DesktopWindow::place_content(const WindowSpec& window_spec, GdkVisual* see_through_visual) {
  WebKitWebView* related = nullptr;
  if (window_spec.shares_process_with) {
    const auto other = m_shared->find_window(*window_spec.shares_process_with);
    const auto other_webview = other ? other->desktop_webview() : nullptr;
    // If the named window is unknown or its view is closed, related stays null and the new view is
    // created without a related one; this is not reported as an error.
    if (other_webview && !other_webview->is_closed()) related = other_webview->view();
  }
  m_box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  m_webview = std::make_shared<DesktopWebview>(label(), weak_from_this(), m_shared, related,
                                               window_spec.accelerated_compositing);
  gtk_box_pack_end(GTK_BOX(m_box), m_webview->widget(), TRUE, TRUE, 0);
  // Shows the box and the view inside it now, because the later gtk_widget_show on the window does
  // not show its children.
  gtk_widget_show_all(m_box);
  // Waiting for a paint makes sense only for a window that is to appear at once; one created
  // hidden gets its content directly.
  if (!window_spec.show_when_painted || !window_spec.visible) {
    gtk_container_add(GTK_CONTAINER(m_window), m_box);
    return;
  }
  // The window owns the off-screen page, which holds this callback. A strong pointer here would
  // make a cycle that keeps the window alive, and the weak one makes a late paint harmless.
  const auto weak = std::weak_ptr<DesktopWindow>(std::static_pointer_cast<DesktopWindow>(shared_from_this()));
  m_offscreen_page = std::make_unique<OffscreenPage>(m_box, m_webview->view(), logical_length(window_spec.width),
                                                     logical_length(window_spec.height), see_through_visual, [weak] {
                                                       if (auto self = weak.lock()) self->show_when_painted();
                                                     });
  gtk_container_add(GTK_CONTAINER(m_window), m_offscreen_page->picture());
}

// Ends the wait begun in create. Taking the flag and clearing it in one step makes a second call
// do nothing, and a show, hide or destroy that came first has already cleared it.
void DesktopWindow::show_when_painted() {
  if (!std::exchange(m_waiting_for_paint, false) || m_window == nullptr) return;
  gtk_widget_show(m_window);
  if (m_focus_when_shown) gtk_window_present(GTK_WINDOW(m_window));
}

// The handlers receive a raw this, so do_destroy must disconnect them before the object can go
// away.
void DesktopWindow::connect_signals() {
  g_signal_connect(m_window, "delete-event", G_CALLBACK(&DesktopWindow::on_delete), this);
  g_signal_connect(m_window, "configure-event", G_CALLBACK(&DesktopWindow::on_configure), this);
  g_signal_connect(m_window, "focus-in-event", G_CALLBACK(&DesktopWindow::on_focus_change), this);
  g_signal_connect(m_window, "focus-out-event", G_CALLBACK(&DesktopWindow::on_focus_change), this);
  g_signal_connect(m_window, "key-press-event", G_CALLBACK(&DesktopWindow::on_key_press), this);
}

// Exceptions from event handlers are caught here because they must not unwind through the C frames
// of GTK that called the signal handler.
void DesktopWindow::dispatch_safely(WindowEventKind kind) {
  try {
    dispatch_event(kind);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[yeru] window-event handler failed: %s\n", e.what());
  }
}

gboolean DesktopWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<DesktopWindow*>(data);
  // The window system's close button takes the same road as close(); GTK must not destroy
  // the widget behind our back, so the event always stops here.
  (void)self->do_close();
  return TRUE;
}

gboolean DesktopWindow::on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  auto* self = static_cast<DesktopWindow*>(data);
  // Measured afresh instead of taken from the event, so that the frame is included and the result
  // is in physical pixels.
  const PhysicalRect now = self->outer_rect();
  const auto before = self->m_last_rect;
  // Stored before dispatching, so that a handler that causes another configure event is compared
  // with the new rectangle and not the old one.
  self->m_last_rect = now;
  // The first event has nothing to compare with and only records the rectangle. A later one may
  // report a move, a resize, both or, if nothing changed, neither.
  if (before && before->position != now.position) self->dispatch_safely(WindowEventKind::moved);
  if (before && before->size != now.size) self->dispatch_safely(WindowEventKind::resized);
  return FALSE;
}

gboolean DesktopWindow::on_focus_change(GtkWidget*, GdkEventFocus*, gpointer data) {
  static_cast<DesktopWindow*>(data)->dispatch_safely(WindowEventKind::focus_changed);
  // FALSE lets GTK's own focus handling run as well.
  return FALSE;
}

// At least 1, because the value is used as a divisor in to_logical.
int DesktopWindow::scale() const { return std::max(1, gtk_widget_get_scale_factor(m_window)); }

GdkWindowState DesktopWindow::gdk_state() const {
  GdkWindow* gdk_window = gtk_widget_get_window(m_window);
  // Without a GdkWindow no state bit is set, so the minimized, maximized and fullscreen queries
  // all answer false.
  return gdk_window != nullptr ? gdk_window_get_state(gdk_window) : static_cast<GdkWindowState>(0);
}

// Position and size with the frame, in physical pixels: at scale 2 a window at 100, 50 measuring
// 800 x 600 is reported at 200, 100 with 1600 x 1200.
PhysicalRect DesktopWindow::outer_rect() const {
  const int factor = scale();
  int x = 0;
  int y = 0;
  gtk_window_get_position(GTK_WINDOW(m_window), &x, &y);
  int width = 0;
  int height = 0;
  GdkWindow* gdk_window = gtk_widget_get_window(m_window);
  if (gtk_widget_get_mapped(m_window) && gdk_window != nullptr) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk_window, &frame);
    width = frame.width;
    height = frame.height;
  } else {
    // A hidden window has no frame yet: its outer size is what it asks for.
    gtk_window_get_size(GTK_WINDOW(m_window), &width, &height);
  }
  return PhysicalRect{{x * factor, y * factor}, {physical_length(width, factor), physical_length(height, factor)}};
}

// This is the widget's own show flag, not whether it can be seen on the screen: a minimized window
// still counts as visible.
Result<bool> DesktopWindow::query_visible() { return static_cast<bool>(gtk_widget_get_visible(m_window)); }
Result<bool> DesktopWindow::query_focused() { return static_cast<bool>(gtk_window_is_active(GTK_WINDOW(m_window))); }
Result<bool> DesktopWindow::query_minimized() { return (gdk_state() & GDK_WINDOW_STATE_ICONIFIED) != 0; }
Result<bool> DesktopWindow::query_maximized() { return (gdk_state() & GDK_WINDOW_STATE_MAXIMIZED) != 0; }
Result<bool> DesktopWindow::query_fullscreen() { return (gdk_state() & GDK_WINDOW_STATE_FULLSCREEN) != 0; }
Result<bool> DesktopWindow::query_decorated() {
  return static_cast<bool>(gtk_window_get_decorated(GTK_WINDOW(m_window)));
}
Result<PhysicalPosition> DesktopWindow::query_outer_position() { return outer_rect().position; }
Result<PhysicalSize> DesktopWindow::query_outer_size() { return outer_rect().size; }
// Leaves out the window manager's frame, unlike query_outer_size, so the two may differ for a
// decorated window.
Result<PhysicalSize> DesktopWindow::query_inner_size() {
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(m_window), &width, &height);
  return PhysicalSize{physical_length(width, scale()), physical_length(height, scale())};
}
Result<std::optional<Monitor>> DesktopWindow::query_current_monitor() { return monitor_holding(outer_rect()); }

Result<Theme> DesktopWindow::query_theme() {
  // The desktop's own preference first; else the theme GTK paints the window with, chosen as
  // GTK chooses it: GTK_THEME ("name:variant") when set, which overrides the settings, else
  // the theme setting with the prefer-dark setting.
  if (const auto preferred = portal_color_scheme()) return *preferred;
  std::string name;
  bool dark_variant = false;
  if (const char* forced = std::getenv("GTK_THEME"); forced != nullptr && *forced != '\0') {
    const std::string_view theme = forced;
    // "Adwaita:dark" splits into the name "Adwaita" and a dark variant. Without a colon the
    // position is npos, and substr then takes the whole text as the name.
    const auto colon = theme.rfind(':');
    name = theme.substr(0, colon);
    dark_variant = colon != std::string_view::npos && theme.substr(colon + 1) == "dark";
  } else {
    gboolean prefer_dark = FALSE;
    gchar* theme_name = nullptr;
    g_object_get(gtk_widget_get_settings(m_window), "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
                 &theme_name, nullptr);
    // g_object_get hands out a copy of the string, which the caller has to free; the name is
    // copied from it before this owner goes out of scope.
    const glib::CharPtr owned_name(theme_name);
    name = theme_name != nullptr ? theme_name : "";
    dark_variant = prefer_dark != FALSE;
  }
  // GTK 3 has no colour-scheme setting of its own; dark themes say so in their name.
  return (dark_variant || ascii_lowercase(name).find("dark") != std::string::npos) ? Theme::dark : Theme::light;
}

Status DesktopWindow::do_show() {
  // An explicit show ends the wait for the first paint, so that the paint does not later raise the
  // window a second time.
  m_waiting_for_paint = false;
  gtk_widget_show(m_window);
  return ok_status();
}

Status DesktopWindow::do_hide() {
  // Without this the first paint would bring back a window that was hidden in the meantime.
  m_waiting_for_paint = false;
  gtk_widget_hide(m_window);
  return ok_status();
}

Status DesktopWindow::do_set_focus() {
  // gtk_window_present also shows a hidden window, so without this check a request for focus would
  // make it appear.
  if (!gtk_widget_get_visible(m_window)) return Error{"a hidden window cannot take the focus"};
  gtk_window_present(GTK_WINDOW(m_window));
  return ok_status();
}

Status DesktopWindow::do_set_focus_with_token(const std::string& activation_token) {
  if (!gtk_widget_get_visible(m_window)) return Error{"a hidden window cannot take the focus"};
  GtkWindow* window = GTK_WINDOW(m_window);
  GdkWindow* gdk_window = gtk_widget_get_window(m_window);
  // The token ends the starting program's startup notification and, on X11, carries the time
  // of the user's action that the window manager weighs against focus stealing.
  if (!activation_token.empty()) gtk_window_set_startup_id(window, activation_token.c_str());
  // The time is looked for in order: in the token, then from the X server, and if both give none
  // GDK_CURRENT_TIME is passed below.
  std::optional<guint32> time = time_of_startup_id(activation_token);
  // Without a time of the user's action, a time of now: the start that asked for the window
  // was itself the user's request to see it.
  if (!time) time = x11_server_time(gdk_window);
  // Recorded before presenting, so that the window manager finds the new user time when it judges
  // the request.
  if (time) x11_set_user_time(gdk_window, *time);
  gtk_window_present_with_time(window, time.value_or(GDK_CURRENT_TIME));
  return ok_status();
}

// A request to the window manager, which may act later or not at all; query_maximized reports the
// state GDK has been told of, not what was asked here.
Status DesktopWindow::do_maximize() {
  gtk_window_maximize(GTK_WINDOW(m_window));
  return ok_status();
}

Status DesktopWindow::do_unmaximize() {
  gtk_window_unmaximize(GTK_WINDOW(m_window));
  return ok_status();
}

Status DesktopWindow::do_minimize() {
  gtk_window_iconify(GTK_WINDOW(m_window));
  return ok_status();
}

Status DesktopWindow::do_unminimize() {
  gtk_window_deiconify(GTK_WINDOW(m_window));
  return ok_status();
}

Status DesktopWindow::do_set_fullscreen(bool fullscreen) {
  if (fullscreen) {
    gtk_window_fullscreen(GTK_WINDOW(m_window));
  } else {
    gtk_window_unfullscreen(GTK_WINDOW(m_window));
  }
  return ok_status();
}

Status DesktopWindow::do_set_position(PhysicalPosition position) {
  // Floor division keeps the conversion even across zero: -3 at scale 2 moves to -2, and 3 moves
  // to 1.
  gtk_window_move(GTK_WINDOW(m_window), to_logical(position.x, scale()), to_logical(position.y, scale()));
  return ok_status();
}

Status DesktopWindow::do_set_inner_size(PhysicalSize size) {
  if (size.width == 0 || size.height == 0) return Error{"a window size must be at least 1 x 1"};
  const int factor = scale();
  // A non-zero physical size can still divide to zero, as 1 does at scale 2, hence the lower bound
  // of 1.
  const int width = std::max(1, to_logical(size.width, factor));
  const int height = std::max(1, to_logical(size.height, factor));
  // A window that cannot be resized follows its size request, so the request has to change too or
  // the resize below would have no effect.
  if (!gtk_window_get_resizable(GTK_WINDOW(m_window))) hold_fixed_size(width, height);
  gtk_window_resize(GTK_WINDOW(m_window), width, height);
  // The off-screen page has a size of its own and would otherwise keep laying out for the old one.
  if (m_offscreen_page) m_offscreen_page->resize(width, height);
  return ok_status();
}

Status DesktopWindow::do_set_decorations(bool decorated) {
  gtk_window_set_decorated(GTK_WINDOW(m_window), decorated);
  return ok_status();
}

// Takes physical pixels, while the minimum in the window spec is logical. No size means 1 x 1,
// which replaces an earlier limit and so lifts it.
Status DesktopWindow::do_set_min_size(std::optional<PhysicalSize> size) {
  GdkGeometry hints{};
  if (size) {
    hints.min_width = std::max(1, to_logical(size->width, scale()));
    hints.min_height = std::max(1, to_logical(size->height, scale()));
  } else {
    hints.min_width = 1;
    hints.min_height = 1;
  }
  gtk_window_set_geometry_hints(GTK_WINDOW(m_window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  return ok_status();
}

Status DesktopWindow::do_set_resizable(bool resizable) {
  GtkWindow* window = GTK_WINDOW(m_window);
  int width = 0;
  int height = 0;
  // Read before the change, because GTK computes the size by other rules once the resizable flag
  // flips.
  gtk_window_get_size(window, &width, &height);
  if (resizable) {
    // The held size would otherwise stay behind as a minimum.
    gtk_widget_set_size_request(m_window, -1, -1);
    gtk_window_set_resizable(window, TRUE);
    gtk_window_resize(window, std::max(1, width), std::max(1, height));
  } else {
    // The request is set first, so that GTK already finds the wanted size when the window stops
    // being resizable.
    hold_fixed_size(width, height);
    gtk_window_set_resizable(window, FALSE);
  }
  return ok_status();
}

// GTK sizes a window the user cannot resize from what its content asks for, not from its
// default size, and a web view asks for nothing, which GTK turns into 200 x 200: the window
// itself asks for the size it should have.
void DesktopWindow::hold_fixed_size(int logical_width, int logical_height) {
  // GTK reads -1 as no request at all, so the values are kept at 1 or more.
  gtk_widget_set_size_request(m_window, std::max(1, logical_width), std::max(1, logical_height));
}

Status DesktopWindow::do_start_dragging() {
  if (!gtk_widget_get_visible(m_window)) return Error{"a hidden window cannot be dragged"};
  GdkDisplay* display = gtk_widget_get_display(m_window);
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return Error{"there is no pointer device"};
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // The press that started the drag reached the page a moment ago; the window manager takes
  // over from the button that is still down.
  gtk_window_begin_move_drag(GTK_WINDOW(m_window), 1, x, y, GDK_CURRENT_TIME);
  return ok_status();
}

Status DesktopWindow::do_start_resize_dragging(ResizeEdge edge) {
  if (!gtk_widget_get_visible(m_window)) return Error{"a hidden window cannot be resized by dragging"};
  const auto pointer = pointer_position(m_window);
  if (!pointer) return Error{"there is no pointer device"};
  // Button 1 is the primary button, whose release ends the drag; as in do_start_dragging, it is
  // expected to be down still.
  gtk_window_begin_resize_drag(GTK_WINDOW(m_window), gdk_edge(edge), 1, pointer->first, pointer->second, GDK_CURRENT_TIME);
  return ok_status();
}

Status DesktopWindow::do_set_background_color(Rgba color) {
  GtkStyleContext* style = gtk_widget_get_style_context(m_window);
  // The old provider is taken off while m_background still points to it. Otherwise each change of
  // colour would leave another style sheet on the window.
  if (m_background) gtk_style_context_remove_provider(style, GTK_STYLE_PROVIDER(m_background.get()));
  m_background = glib::adopt_object(gtk_css_provider_new());
  const std::string css = css_colour(color);
  GError* raw_error = nullptr;
  gtk_css_provider_load_from_data(m_background.get(), css.c_str(), static_cast<gssize>(css.size()), &raw_error);
  // Takes ownership of the error, if there is one, so that it is freed on both ways out.
  const glib::ErrorPtr error(raw_error);
  if (error) return Error{error->message};
  gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(m_background.get()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  return ok_status();
}

Status DesktopWindow::do_close() {
  // A refused close is reported as success too, so the returned status does not tell a caller
  // whether the window is gone.
  if (dispatch_event(WindowEventKind::close_requested)) return ok_status();  // a handler kept it open
  return do_destroy();
}

// Tears the window down without asking the handlers. The web view goes first: it drops its signal
// handlers and page listeners while its widget still exists.
Status DesktopWindow::do_destroy() {
  if (m_webview) m_webview->close_from_window();
  m_waiting_for_paint = false;
  m_offscreen_page.reset();  // the off-screen window goes with the webview in it
  // From here on the destruction of the widget cannot call back into this object.
  g_signal_handlers_disconnect_by_data(m_window, this);
  // Cleared before the widget is destroyed, so that m_window never points to a dead widget;
  // show_when_painted tests it for null.
  GtkWidget* widget = std::exchange(m_window, nullptr);
  // Keep this object alive through the teardown: the backend's list may hold the last reference.
  const auto self = std::static_pointer_cast<DesktopWindow>(shared_from_this());
  gtk_widget_destroy(widget);
  mark_destroyed();
  // Comes last because it may drop the list's reference; the local pointer above keeps the object
  // valid until the function returns.
  m_shared->forget_window(*this);
  return ok_status();
}

}  // namespace yeru::framework
