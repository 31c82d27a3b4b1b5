#pragma once
// A GTK top-level window holding one webview. Geometry crosses the Window interface in
// physical pixels; GTK works in logical pixels, so every value is scaled by the window's
// scale factor on the way. Internal to gtk/.

#include "framework/gtk/desktop_shared.hpp"
#include "framework/gtk/desktop_webview.hpp"
#include "framework/gtk/offscreen_page.hpp"
#include "framework/window.hpp"

#include <gtk/gtk.h>

#include <memory>
#include <optional>

namespace yeru::framework {

class DesktopWindow final : public Window {
 public:
  // Builds the window and its webview and starts loading the page. Main thread.
  static Result<std::shared_ptr<DesktopWindow>> create(const std::shared_ptr<DesktopBackend::Shared>& shared,
                                                       const WindowSpec& window_spec);
  DesktopWindow(std::string label, std::shared_ptr<DesktopBackend::Shared> shared);
  ~DesktopWindow() override;

  std::shared_ptr<DesktopWebview> desktop_webview() const { return m_webview; }
  // Tears the window down without a close request (shutdown). Main thread.
  void destroy_now() { (void)do_destroy(); }

 protected:
  Result<bool> query_visible() override;
  Result<bool> query_focused() override;
  Result<bool> query_minimized() override;
  Result<bool> query_maximized() override;
  Result<bool> query_fullscreen() override;
  Result<bool> query_decorated() override;
  Result<PhysicalPosition> query_outer_position() override;
  Result<PhysicalSize> query_outer_size() override;
  Result<PhysicalSize> query_inner_size() override;
  Result<std::optional<Monitor>> query_current_monitor() override;
  Result<Theme> query_theme() override;

  Status do_show() override;
  Status do_hide() override;
  Status do_set_focus() override;
  Status do_maximize() override;
  Status do_unmaximize() override;
  Status do_minimize() override;
  Status do_unminimize() override;
  Status do_set_fullscreen(bool fullscreen) override;
  Status do_set_position(PhysicalPosition position) override;
  Status do_set_inner_size(PhysicalSize size) override;
  Status do_set_decorations(bool decorated) override;
  Status do_set_min_size(std::optional<PhysicalSize> size) override;
  Status do_set_resizable(bool resizable) override;
  Status do_start_dragging() override;
  Status do_start_resize_dragging(ResizeEdge edge) override;
  Status do_set_focus_with_token(const std::string& activation_token) override;
  Status do_remove_menu() override;
  Status do_set_menu(const std::shared_ptr<const Menu>& menu) override;
  Status do_set_background_color(Rgba color) override;
  Status do_close() override;
  Status do_destroy() override;

 private:
  void build(const WindowSpec& window_spec);
  // Puts the box with the webview into the window, or off screen with a picture of it in the
  // window (show_when_painted).
  void place_content(const WindowSpec& window_spec, GdkVisual* see_through_visual);
  // The page has painted its first frame: a window still waiting for it is shown.
  void show_when_painted();
  void connect_signals();
  int scale() const;
  void hold_fixed_size(int logical_width, int logical_height);
  GdkWindowState gdk_state() const;
  PhysicalRect outer_rect() const;

  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer self);
  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer self);
  static gboolean on_focus_change(GtkWidget* widget, GdkEventFocus* event, gpointer self);
  static gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer self);
  void run_menu_action(PredefinedAction action);
  // Runs window-event handlers from a GLib callback: no exception may cross into C.
  void dispatch_safely(WindowEventKind kind);

  std::shared_ptr<DesktopBackend::Shared> m_shared;
  GtkWidget* m_window = nullptr;  // owned by GTK's list of top-levels until destroyed
  GtkWidget* m_box = nullptr;     // holds a menu bar, if any, above the webview
  std::shared_ptr<DesktopWebview> m_webview;
  std::unique_ptr<OffscreenPage> m_offscreen_page;  // while the page is painted off screen
  bool m_waiting_for_paint = false;  // shown on the page's first frame unless shown or hidden first
  bool m_focus_when_shown = false;
  glib::ObjectPtr<GtkCssProvider> m_background;
  glib::ObjectPtr<GtkAccelGroup> m_accel_group;  // the menu's accelerators, while it has one
  std::optional<PhysicalRect> m_last_rect;  // for moved/resized events
};

}  // namespace yeru::framework
