#pragma once
// A desktop window. Every public operation may be called from any thread: it runs on the
// main thread (inline there, posted and awaited elsewhere). A destroyed window stays a valid
// object but answers every operation with an error. Backends implement the protected
// virtuals, which always run on the main thread of a live window.

#include "core/result.hpp"
#include "framework/detail/handler_list.hpp"
#include "framework/geometry.hpp"
#include "framework/main_thread.hpp"
#include "framework/menu.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace yeru::framework {

class Webview;
class Window;

enum class WindowEventKind { close_requested, destroyed, moved, resized, focus_changed };

struct WindowEvent {
  WindowEventKind kind;
  // For close_requested: a handler sets it to keep the window open.
  bool prevent_close = false;
};

using WindowEventHandler = std::function<void(Window&, WindowEvent&)>;

// The edge or corner a resize drag takes (a page's own border on an undecorated window).
enum class ResizeEdge { north, south, east, west, north_east, north_west, south_east, south_west };

// The event a page receives instead of its window closing, when it listens to it and no
// native handler kept the window open: the page then decides (plugin:window|destroy).
inline constexpr const char* close_requested_event = "yeru://close-requested";

class Window : public std::enable_shared_from_this<Window> {
 public:
  virtual ~Window() = default;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const { return m_label; }
  bool is_destroyed() const { return m_destroyed.load(std::memory_order_acquire); }
  // The window's webview; null once the window is destroyed.
  std::shared_ptr<Webview> webview() const;
  // Whether show() has ever succeeded on it (a window the user has seen and maybe dismissed).
  bool has_been_shown() const { return m_shown.load(std::memory_order_acquire); }

  Result<bool> is_visible();
  Result<bool> is_focused();
  Result<bool> is_minimized();
  Result<bool> is_maximized();
  Result<bool> is_fullscreen();
  Result<bool> is_decorated();
  Result<PhysicalPosition> outer_position();
  Result<PhysicalSize> outer_size();
  Result<PhysicalSize> inner_size();
  // None when the window is on no monitor the system reports.
  Result<std::optional<Monitor>> current_monitor();
  Result<Theme> theme();

  Status show();
  Status hide();
  Status set_focus();
  // Gives the window the focus on behalf of the start that handed over `activation_token`
  // (a startup-notification id or activation token; empty for none), so that the desktop's
  // focus-stealing rules let it come forward.
  Status set_focus_with_token(std::string activation_token);
  Status maximize();
  Status unmaximize();
  Status minimize();
  Status unminimize();
  Status set_fullscreen(bool fullscreen);
  Status set_position(PhysicalPosition position);
  Status set_inner_size(PhysicalSize size);
  Status set_decorations(bool decorated);
  // None lifts the limit.
  Status set_min_size(std::optional<PhysicalSize> size);
  Status set_resizable(bool resizable);
  // Lets the user move the window with the pointer button that is down now (a page's own
  // title bar on an undecorated window).
  Status start_dragging();
  // Lets the user resize the window from `edge` with the pointer button that is down now.
  Status start_resize_dragging(ResizeEdge edge);
  // Takes the window's menu away (bar and accelerators); it no longer follows the
  // application-wide menu.
  Status remove_menu();
  // Gives the window a prepared menu (see prepare_menu); activations of its items go to
  // `on_item` on the main thread.
  Status set_menu(std::shared_ptr<const Menu> menu, MenuEventHandler on_item);
  // The menu the window carries now; null for none. Any thread.
  std::shared_ptr<const Menu> menu() const;
  Status set_background_color(Rgba color);
  // Asks the window to close: handlers see close_requested and may prevent it.
  Status close();
  // Closes the window without a close request.
  Status destroy();

  // Handlers run on the main thread, in the order added.
  void add_event_handler(WindowEventHandler handler);

 protected:
  Window(std::string label, std::shared_ptr<MainThread> main_thread);

  // Backends call these on the main thread.
  void set_webview(std::shared_ptr<Webview> webview);
  // Runs the handlers; answers whether one of them prevented a close request.
  bool dispatch_event(WindowEventKind kind);
  // After this every operation answers an error; handlers see `destroyed` once.
  void mark_destroyed();
  // A custom item of the carried menu was activated (a click or its accelerator).
  void activate_menu_item(const std::string& id);

  MainThread& main_thread() const { return *m_main_thread; }

  virtual Result<bool> query_visible() = 0;
  virtual Result<bool> query_focused() = 0;
  virtual Result<bool> query_minimized() = 0;
  virtual Result<bool> query_maximized() = 0;
  virtual Result<bool> query_fullscreen() = 0;
  virtual Result<bool> query_decorated() = 0;
  virtual Result<PhysicalPosition> query_outer_position() = 0;
  virtual Result<PhysicalSize> query_outer_size() = 0;
  virtual Result<PhysicalSize> query_inner_size() = 0;
  virtual Result<std::optional<Monitor>> query_current_monitor() = 0;
  virtual Result<Theme> query_theme() = 0;

  virtual Status do_show() = 0;
  virtual Status do_hide() = 0;
  virtual Status do_set_focus() = 0;
  virtual Status do_maximize() = 0;
  virtual Status do_unmaximize() = 0;
  virtual Status do_minimize() = 0;
  virtual Status do_unminimize() = 0;
  virtual Status do_set_fullscreen(bool fullscreen) = 0;
  virtual Status do_set_position(PhysicalPosition position) = 0;
  virtual Status do_set_inner_size(PhysicalSize size) = 0;
  virtual Status do_set_decorations(bool decorated) = 0;
  virtual Status do_set_min_size(std::optional<PhysicalSize> size) = 0;
  virtual Status do_set_resizable(bool resizable) = 0;
  virtual Status do_start_dragging() = 0;
  virtual Status do_start_resize_dragging(ResizeEdge edge) = 0;
  virtual Status do_set_focus_with_token(const std::string& activation_token) = 0;
  virtual Status do_remove_menu() = 0;
  virtual Status do_set_menu(const std::shared_ptr<const Menu>& menu) = 0;
  virtual Status do_set_background_color(Rgba color) = 0;
  // Starts a close request; the backend calls dispatch_event(close_requested) and closes
  // the window unless it was prevented.
  virtual Status do_close() = 0;
  // Tears the window down; the backend calls mark_destroyed().
  virtual Status do_destroy() = 0;

 private:
  template <class Operation>
  auto on_live_window(Operation operation) -> std::invoke_result_t<Operation&>;

  const std::string m_label;
  const std::shared_ptr<MainThread> m_main_thread;
  std::atomic<bool> m_destroyed{false};
  std::atomic<bool> m_shown{false};
  mutable std::mutex m_mutex;  // guards the members below
  std::shared_ptr<Webview> m_webview;
  std::shared_ptr<const Menu> m_menu;
  MenuEventHandler m_menu_handler;
  HandlerList<WindowEventHandler> m_handlers;  // has a lock of its own
};

inline constexpr const char* window_destroyed_text = "the window has been destroyed";

// What the program asks of a new window; every member not set keeps the default.
struct WindowSpec {
  std::string label;
  std::string url;  // an application page of the bundle, such as "index.html"
  std::string title;
  double width = 800;  // inner size, logical pixels
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  bool center = false;
  bool visible = true;
  bool focused = true;
  bool resizable = true;
  bool minimizable = true;
  bool maximizable = true;
  bool closable = true;
  bool decorations = true;
  bool shadow = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool drag_drop_enabled = true;
  std::optional<Rgba> background_color;
  // A visible window that appears only once its page has painted its first frame, never as
  // an empty frame; until then it is hidden. Its page is drawn off screen and the window
  // shows a picture of it, which takes no input: for windows the user only looks at (a
  // splash). The in-memory desktop paints at once and shows it at creation.
  bool show_when_painted = false;
  // The label of a window whose page process this window's page joins (one engine process
  // for both pages, as for a page opened by another); none, or no such window: its own.
  std::optional<std::string> shares_process_with;
  // The page is drawn through the engine's accelerated compositing (OpenGL). A still page
  // needs none, and in an engine process it shares with another page the drawing state that
  // compositing sets up stays after the page has gone.
  bool accelerated_compositing = true;
};

}  // namespace yeru::framework
