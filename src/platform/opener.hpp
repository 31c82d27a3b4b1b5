#pragma once
// Hands files and folders to other programs of the desktop. Nothing here runs a shell or
// passes a path through one.

#include "core/result.hpp"

#include <string>

namespace yeru::platform {

class Opener {
 public:
  virtual ~Opener() = default;

  // Shows the folder in the file manager. Success means the desktop took the request;
  // nothing waits for a window. The error is the desktop's text. Any thread; blocks.
  virtual Status show_folder(const std::string& path) = 0;
  // Opens the file with the program the desktop associates with its type, which the file
  // name alone decides: the content is never sniffed, so a program renamed to .pdf is
  // handed to the PDF viewer, never run. Any thread; blocks until the program is started.
  virtual Status open_file(const std::string& path) = 0;
};

// The opener of this desktop (GIO).
Opener& system_opener();

}  // namespace yeru::platform
