#pragma once
// The opener on GIO: folders through the file manager's D-Bus interface
// (org.freedesktop.FileManager1), falling back to the default application for folders;
// files through the default application of the type their name gives.

#include "platform/opener.hpp"

namespace yeru::platform {

class GioOpener final : public Opener {
 public:
  Status show_folder(const std::string& path) override;
  Status open_file(const std::string& path) override;
};

}  // namespace yeru::platform
