#pragma once
// The opener on GIO's asynchronous calls, made on a GLib loop of the opener's own: folders
// through the file manager's D-Bus interface (org.freedesktop.FileManager1), falling back to
// the default application for folders; files through the default application of the type
// their name gives.

#include "platform/opener.hpp"

#include <memory>

namespace yeru::platform {

namespace detail {
class GlibLoopThread;
}

class GioOpener final : public Opener {
 public:
  // Starts the opener's thread; nothing talks to the desktop until the first call.
  GioOpener();
  // Ends the thread; requests still in flight are dropped unanswered.
  ~GioOpener() override;

  void show_folder(const std::string& path, OpenDone done) override;
  void open_file(const std::string& path, OpenDone done) override;

 private:
  std::unique_ptr<detail::GlibLoopThread> m_loop;
};

}  // namespace yeru::platform
