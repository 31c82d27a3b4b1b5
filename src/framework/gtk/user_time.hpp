#pragma once
// The X server's time for focus requests, kept apart because the X11 headers define macros
// (Status, None) that clash with the framework's names. Internal to gtk/; main thread.

#include <gtk/gtk.h>

#include <cstdint>
#include <optional>

namespace yeru::framework {

// The X server's current time for the window's display; none off X11.
std::optional<std::uint32_t> x11_server_time(GdkWindow* window);
// Records `time` as the window's last user action (_NET_WM_USER_TIME); nothing off X11.
void x11_set_user_time(GdkWindow* window, std::uint32_t time);

}  // namespace yeru::framework
