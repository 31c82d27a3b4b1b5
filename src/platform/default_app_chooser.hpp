#pragma once
// The desktop's own dialog in which the user picks the program that opens a kind of file.
// The dialog is modeless: the caller is told of the outcome later, never blocked in a nested
// loop while the user decides.

#include "core/result.hpp"

#include <functional>
#include <string>

namespace yeru::platform {

// Success: the user picked a program (now the default for the file's type) or cancelled.
using ChooserDone = std::function<void(Status)>;

class DefaultAppChooser {
 public:
  virtual ~DefaultAppChooser() = default;
  DefaultAppChooser(const DefaultAppChooser&) = delete;
  DefaultAppChooser& operator=(const DefaultAppChooser&) = delete;

  // Shows the chooser for the type of the file at `path` and returns at once; `done` runs
  // exactly once on the main thread when the dialog is closed. Main thread.
  virtual void choose_default(const std::string& path, ChooserDone done) = 0;

 protected:
  DefaultAppChooser() = default;
};

}  // namespace yeru::platform
