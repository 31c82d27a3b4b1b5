#pragma once
// What the in-memory desktop (the command driver's) offers in place of the desktop services
// that need a display: no window is ever in front, and the default-application chooser is
// closed by its user at once, as a cancel.

#include "platform/default_app_chooser.hpp"
#include "platform/foreground_window.hpp"

#include <optional>
#include <string>

namespace yeru::shell {

class NoForegroundWindow final : public platform::ForegroundWindow {
 protected:
  std::optional<std::string> query_title() override { return std::nullopt; }
};

class CancelledAppChooser final : public platform::DefaultAppChooser {
 public:
  // The call already runs on the main thread, where `done` must run.
  void choose_default(const std::string&, platform::ChooserDone done) override { done(ok_status()); }
};

}  // namespace yeru::shell
