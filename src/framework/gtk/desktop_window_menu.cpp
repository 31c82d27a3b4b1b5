// The window's menu: its bar, its accelerators and the keys the page gets first.

#include "framework/gtk/desktop_window.hpp"
#include "framework/gtk/menu_bar.hpp"

namespace yeru::framework {

gboolean DesktopWindow::on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer) {
  // GTK's own order runs the window's accelerators before the focused widget sees the key, so
  // a menu's Ctrl+A or Ctrl+Z would never reach the page's editor. Here the page goes first:
  // the webview claims every key and, when the page leaves one unhandled, dispatches it again
  // marked to pass through, and only then do the accelerators and mnemonics get it.
  GtkWindow* window = GTK_WINDOW(widget);
  if (gtk_window_propagate_key_event(window, event)) return TRUE;
  if (gtk_window_activate_key(window, event)) return TRUE;
  // The key bindings GTK's default handler would still have tried.
  gtk_bindings_activate_event(G_OBJECT(widget), event);
  return TRUE;
}

Status DesktopWindow::do_remove_menu() {
  GList* children = gtk_container_get_children(GTK_CONTAINER(m_box));
  for (GList* child = children; child != nullptr; child = child->next) {
    if (GTK_IS_MENU_BAR(child->data)) gtk_widget_destroy(GTK_WIDGET(child->data));
  }
  g_list_free(children);
  if (m_accel_group) {
    gtk_window_remove_accel_group(GTK_WINDOW(m_window), m_accel_group.get());
    m_accel_group.reset();
  }
  return ok_status();
}

Status DesktopWindow::do_set_menu(const std::shared_ptr<const Menu>& menu) {
  (void)do_remove_menu();
  auto actions = std::make_shared<MenuBarActions>();
  const auto weak = std::weak_ptr<DesktopWindow>(std::static_pointer_cast<DesktopWindow>(shared_from_this()));
  actions->on_item = [weak](const std::string& id) {
    if (auto self = weak.lock()) self->activate_menu_item(id);
  };
  actions->on_action = [weak](PredefinedAction action) {
    if (auto self = weak.lock()) self->run_menu_action(action);
  };
  m_accel_group = glib::adopt_object(gtk_accel_group_new());
  GtkWidget* bar = build_menu_bar(*menu, m_accel_group.get(), actions);
  gtk_box_pack_start(GTK_BOX(m_box), bar, FALSE, FALSE, 0);
  gtk_widget_show_all(bar);
  gtk_window_add_accel_group(GTK_WINDOW(m_window), m_accel_group.get());
  return ok_status();
}

void DesktopWindow::run_menu_action(PredefinedAction action) {
  if (action == PredefinedAction::quit) return m_shared->request_exit(0);
  if (!m_webview || m_webview->is_closed()) return;
  const char* command = action == PredefinedAction::cut    ? WEBKIT_EDITING_COMMAND_CUT
                        : action == PredefinedAction::copy ? WEBKIT_EDITING_COMMAND_COPY
                                                           : WEBKIT_EDITING_COMMAND_PASTE;
  webkit_web_view_execute_editing_command(m_webview->view(), command);
}

}  // namespace yeru::framework
