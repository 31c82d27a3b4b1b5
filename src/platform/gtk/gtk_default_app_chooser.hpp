#pragma once
// The desktop's chooser as GTK's application chooser dialog for the file's content type. The
// dialog is modeless and settles from its "response" signal (never a nested gtk_dialog_run):
// OK makes the chosen program the default for the type through GIO (which writes the user's
// mimeapps.list), any other response or closing the window is a cancel.

#include "platform/default_app_chooser.hpp"

#include <memory>

namespace yeru::platform {

class GtkDefaultAppChooser final : public DefaultAppChooser {
 public:
  static std::shared_ptr<GtkDefaultAppChooser> create();

  void choose_default(const std::string& path, ChooserDone done) override;

 private:
  GtkDefaultAppChooser() = default;
};

}  // namespace yeru::platform
