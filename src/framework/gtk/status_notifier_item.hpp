#pragma once
// The tray icon as a StatusNotifierItem of our own on the session bus: the item's properties
// and methods under /StatusNotifierItem, its menu exported by libdbusmenu-glib under
// /MenuBar, registered with the tray host (org.kde.StatusNotifierWatcher) whenever one is on
// the bus. No host is normal: the item waits, and registers when a host appears. Calls arrive
// through the main loop, so the handlers run on the main thread. Internal to gtk/.

#include "framework/tray.hpp"

#include <memory>

namespace yeru::framework {

class StatusNotifierItem final : public Tray {
 public:
  // Fails only when there is no session bus or the item cannot be exported. Main thread.
  static Result<std::shared_ptr<StatusNotifierItem>> create(std::string id, const TraySpec& tray_spec);
  ~StatusNotifierItem() override;

  struct State;

 private:
  StatusNotifierItem(std::string id, std::unique_ptr<State> state);
  std::unique_ptr<State> m_state;
};

}  // namespace yeru::framework
