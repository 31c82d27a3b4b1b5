#pragma once
// Hands files and folders to other programs of the desktop. Nothing here runs a shell or
// passes a path through one.

#include "core/result.hpp"

#include <functional>
#include <string>

namespace yeru::platform {

// Success: the desktop took the request (nothing waits for a window); the error is the
// desktop's text.
using OpenDone = std::function<void(Status)>;

class Opener {
 public:
  virtual ~Opener() = default;

  // Both return at once and call `done` exactly once, later, on a thread of the opener's own:
  // the desktop's services may take their time (a file manager that is still starting), and
  // no caller, least of all the window thread, waits for them. Any thread.

  // Shows the folder in the file manager.
  virtual void show_folder(const std::string& path, OpenDone done) = 0;
  // Opens the file with the program the desktop associates with its type, which the file
  // name alone decides: the content is never sniffed, so a program renamed to .pdf is
  // handed to the PDF viewer, never run.
  virtual void open_file(const std::string& path, OpenDone done) = 0;
};

// The opener of this desktop (GIO).
Opener& system_opener();

}  // namespace yeru::platform
