/*
 * Turns the title bytes a subclass supplies into valid UTF-8, passing none through.
 */
#include "platform/foreground_window.hpp"

#include "core/utf8.hpp"

namespace yeru::platform {

std::optional<std::string> ForegroundWindow::title() {
  auto raw = query_title();
  if (!raw) return std::nullopt;
  return to_valid_utf8(*raw);
}

}  // namespace yeru::platform
