#include "shell/setup/managed_states.hpp"

#include "gorun_auth/sign_in_state.hpp"
#include "lan_share/lan_share_state.hpp"
#include "net/http_client.hpp"
#include "plugin_http/plugin_net.hpp"
#include "tool_runtime/tool_runtime_state.hpp"
#include "workspace/watch/watch_registry.hpp"

#include <utility>

namespace yeru::shell {

namespace {

template <class State, class... Arguments>
Status register_new(const framework::App& app, const Status& so_far, Arguments&&... arguments) {
  if (!so_far) return so_far;
  return app.manage(std::make_shared<State>(std::forward<Arguments>(arguments)...));
}

}  // namespace

Status register_managed_states(const framework::App& app, lan_share::PageLookup share_pages) {
  Status status;
  status = register_new<PendingPath>(app, status);
  status = register_new<PendingUri>(app, status);
  status = register_new<CaptureSource>(app, status);
  // The one HTTP client: its completions run on the runtime's worker threads.
  auto client = net::HttpClient::create({.completions = app.runtime().io_context().get_executor()});
  status = register_new<plugin_http::PluginNet>(app, status, plugin_http::default_net_environment(client));
  if (status) {
    status = app.manage(std::make_shared<tool_runtime::ToolRuntime>(tool_runtime::default_tool_environment(client)));
  }
  status = register_new<workspace::WorkspaceWatchers>(app, status);
  // Sign-in shares the one client too; it keeps only the order of its own work.
  if (status) {
    status = app.manage(std::make_shared<gorun_auth::SignInState>(gorun_auth::default_sign_in_environment(client)));
  }
  // The LAN share last of all.
  status = register_new<lan_share::LanShareState>(app, status,
                                                  lan_share::ShareEnvironment{.find_page = std::move(share_pages)});
  return status;
}

}  // namespace yeru::shell
