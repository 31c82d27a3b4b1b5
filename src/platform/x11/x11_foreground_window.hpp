#pragma once
// The foreground window on X11, read through GDK's connection to the display: the root
// window's _NET_ACTIVE_WINDOW, then that window's _NET_WM_NAME (or, for programs that set
// only the old property, WM_NAME). X errors (a window that vanished between the two reads)
// are trapped and read as "no window". On a display that is not X11 there is none.

#include "platform/foreground_window.hpp"

#include <memory>

namespace yeru::platform {

class X11ForegroundWindow final : public ForegroundWindow {
 public:
  static std::shared_ptr<X11ForegroundWindow> create();

 protected:
  std::optional<std::string> query_title() override;

 private:
  X11ForegroundWindow() = default;
};

}  // namespace yeru::platform
