#include "shell/managed_states.hpp"

#include "lan_share/lan_share_state.hpp"
#include "net/http_client.hpp"
#include "tool_runtime/tool_runtime_state.hpp"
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
  // The plugin network state comes here once it is built.
  if (status) {
    // The one HTTP client: its completions run on the runtime's worker threads.
    auto client = net::HttpClient::create({.completions = app.runtime().io_context().get_executor()});
    status = app.manage(std::make_shared<tool_runtime::ToolRuntime>(tool_runtime::default_tool_environment(client)));
  }
  status = register_new<workspace::WorkspaceWatchers>(app, status);
  status = register_new<lan_share::LanShareState>(app, status);  // last of all
  return status;
}

}  // namespace yeru::shell
