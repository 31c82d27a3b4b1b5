/*
 * Each call turns away a null or non-X11 window first, since the GDK functions used here are only
 * valid for X11 windows.
 */
#include "framework/gtk/user_time.hpp"

#include <gdk/gdkx.h>

namespace yeru::framework {

std::optional<std::uint32_t> x11_server_time(GdkWindow* window) {
  if (window == nullptr || !GDK_IS_X11_WINDOW(window)) return std::nullopt;
  return gdk_x11_get_server_time(window);
}

void x11_set_user_time(GdkWindow* window, std::uint32_t time) {
  if (window == nullptr || !GDK_IS_X11_WINDOW(window)) return;
  gdk_x11_window_set_user_time(window, time);
}

}  // namespace yeru::framework
