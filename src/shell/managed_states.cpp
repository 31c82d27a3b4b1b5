#include "shell/managed_states.hpp"

#include "lan_share/lan_share_state.hpp"
#include "workspace/watch/watch_registry.hpp"

namespace yeru::shell {

namespace {

template <class State>
Status register_new(const framework::App& app, const Status& so_far) {
  if (!so_far) return so_far;
  return app.manage(std::make_shared<State>());
}

}  // namespace

Status register_managed_states(const framework::App& app) {
  Status status;
  status = register_new<PendingPath>(app, status);
  status = register_new<PendingUri>(app, status);
  status = register_new<CaptureSource>(app, status);
  // The plugin network and tool runtime states come here once they are built.
  status = register_new<workspace::WorkspaceWatchers>(app, status);
  status = register_new<lan_share::LanShareState>(app, status);  // last of all
  return status;
}

}  // namespace yeru::shell
