#pragma once
// The in-memory window: plain state fields and a log of every operation.

#include "framework/headless/headless_webview.hpp"
#include "framework/headless/operation_log.hpp"
#include "framework/window.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace yeru::framework {

struct HeadlessWindowState {
  bool visible = false;
  bool focused = false;
  bool minimized = false;
  bool maximized = false;
  bool fullscreen = false;
  bool decorated = true;
  bool has_menu = true;
  bool resizable = true;
  std::optional<PhysicalSize> min_size;
  PhysicalPosition position;
  PhysicalSize inner_size{800, 600};
  PhysicalSize frame;  // outer size minus inner size
  std::optional<Monitor> monitor;
  Theme theme = Theme::light;
  std::optional<Rgba> background_color;
  // Where the window was before the window manager maximized it: set while it is shown and
  // maximized, given back when it is unmaximized.
  std::optional<PhysicalRect> restored;
};

class HeadlessWindow final : public Window {
 public:
  HeadlessWindow(std::string label, std::shared_ptr<MainThread> main_thread, std::weak_ptr<HeadlessBackend> backend,
                 HeadlessWindowState initial);

  HeadlessWindowState state() const { return m_log.state(); }
  void set_state(const HeadlessWindowState& state) { m_log.set_state(state); }
  // Every operation so far, such as "show" or "set_position 10 20", in order.
  std::vector<std::string> calls() const { return m_log.calls(); }
  void clear_calls() { m_log.clear_calls(); }
  FailureScript& failures() { return m_log.failures(); }
  std::shared_ptr<HeadlessWebview> headless_webview() const;

  // Activates a custom item of the menu the window carries, as a click would. Main thread
  // (posted and awaited from elsewhere); an id the menu does not hold does nothing.
  void activate_menu_item_now(const std::string& id);

  // Creates the webview; called once by the backend right after construction.
  void attach_webview(std::shared_ptr<HeadlessWebview> webview);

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
  template <class Value, class Read>
  Result<Value> query(const std::string& operation, Read read) {
    return m_log.query<Value>(operation, std::move(read));
  }
  template <class Change>
  Status change(const std::string& call, const std::string& operation, Change apply) {
    return m_log.change(call, operation, std::move(apply));
  }

  std::weak_ptr<HeadlessBackend> m_backend;
  OperationLog<HeadlessWindowState> m_log;
  mutable std::mutex m_mutex;  // guards m_headless_webview
  std::shared_ptr<HeadlessWebview> m_headless_webview;
};

}  // namespace yeru::framework
