#include "platform/x11/x11_foreground_window.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

#include <string>

namespace yeru::platform {

namespace {

// Titles longer than this are cut long before anyone reads them; it only bounds the read.
constexpr long max_title_words = 16 * 1024;

struct XFreeDeleter {
  void operator()(unsigned char* data) const {
    if (data != nullptr) XFree(data);
  }
};

// One property of `window` of the given type, in 8- or 32-bit items as the server sends them.
std::optional<std::string> read_property(Display* display, ::Window window, Atom property, Atom type,
                                         int expected_format) {
  Atom actual_type = None;
  int actual_format = 0;
  unsigned long items = 0;
  unsigned long remaining = 0;
  unsigned char* raw = nullptr;
  const int status = XGetWindowProperty(display, window, property, 0, max_title_words, False, type, &actual_type,
                                        &actual_format, &items, &remaining, &raw);
  const std::unique_ptr<unsigned char, XFreeDeleter> data(raw);
  if (status != Success || (type != AnyPropertyType && actual_type != type) || actual_format != expected_format ||
      data == nullptr) {
    return std::nullopt;
  }
  const std::size_t item_size = expected_format == 32 ? sizeof(long) : 1;  // Xlib hands 32-bit items as longs
  return std::string(reinterpret_cast<const char*>(data.get()), items * item_size);
}

std::optional<::Window> active_window(Display* display, Atom net_active_window) {
  const auto value = read_property(display, DefaultRootWindow(display), net_active_window, XA_WINDOW, 32);
  if (!value || value->size() < sizeof(long)) return std::nullopt;
  long id = 0;
  value->copy(reinterpret_cast<char*>(&id), sizeof(long));
  if (id == 0) return std::nullopt;
  return static_cast<::Window>(id);
}

// WM_NAME in whatever encoding the program chose (STRING, COMPOUND_TEXT, UTF8_STRING).
std::optional<std::string> legacy_name(Display* display, ::Window window) {
  XTextProperty property{};
  if (XGetWMName(display, window, &property) == 0 || property.value == nullptr) return std::nullopt;
  const std::unique_ptr<unsigned char, XFreeDeleter> owned(property.value);
  char** list = nullptr;
  int count = 0;
  if (Xutf8TextPropertyToTextList(display, &property, &list, &count) < Success || list == nullptr) return std::nullopt;
  std::optional<std::string> name;
  if (count > 0 && list[0] != nullptr) name = std::string(list[0]);
  XFreeStringList(list);
  return name;
}

}  // namespace

std::shared_ptr<X11ForegroundWindow> X11ForegroundWindow::create() {
  return std::shared_ptr<X11ForegroundWindow>(new X11ForegroundWindow());
}

std::optional<std::string> X11ForegroundWindow::query_title() {
  GdkDisplay* gdk_display = gdk_display_get_default();
  if (gdk_display == nullptr || !GDK_IS_X11_DISPLAY(gdk_display)) return std::nullopt;
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display);
  const Atom net_active_window = gdk_x11_get_xatom_by_name_for_display(gdk_display, "_NET_ACTIVE_WINDOW");
  const Atom net_wm_name = gdk_x11_get_xatom_by_name_for_display(gdk_display, "_NET_WM_NAME");

  // The active window may be destroyed between the reads; its BadWindow must not end the
  // program (GDK's default handler would).
  gdk_x11_display_error_trap_push(gdk_display);
  std::optional<std::string> title;
  if (const auto window = active_window(display, net_active_window)) {
    // UTF-8 by definition, whatever type the program labelled it with (some write STRING).
    title = read_property(display, *window, net_wm_name, AnyPropertyType, 8);
    if (!title) title = legacy_name(display, *window);
  }
  if (gdk_x11_display_error_trap_pop(gdk_display) != 0) return std::nullopt;
  return title;
}

}  // namespace yeru::platform
