#pragma once
// The window that is in front on the desktop, as the window system reports it. On X11 that is
// the window manager's _NET_ACTIVE_WINDOW; Wayland does not tell other programs, so there is
// no such window there.

#include <optional>
#include <string>

namespace yeru::platform {

class ForegroundWindow {
 public:
  virtual ~ForegroundWindow() = default;
  ForegroundWindow(const ForegroundWindow&) = delete;
  ForegroundWindow& operator=(const ForegroundWindow&) = delete;

  // The title of the window in front, as valid UTF-8 (bytes that are not become U+FFFD); none
  // when no window is in front, it has no title, or the system does not say. Main thread.
  std::optional<std::string> title();

 protected:
  ForegroundWindow() = default;
  // The title's bytes as the system keeps them.
  virtual std::optional<std::string> query_title() = 0;
};

}  // namespace yeru::platform
