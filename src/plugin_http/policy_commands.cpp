/*
 * Edits one plugin's entry in the shared policy table, each command in a single step under the
 * table's lock, so permission checks made afterwards see the change.
 */
#include "plugin_http/policy_commands.hpp"

#include "plugin_http/plugin_net.hpp"

#include <string>
#include <vector>

namespace yeru::plugin_http {

using framework::CommandCall;
using framework::CommandResult;

using Policies = std::map<std::string, NetPolicy>;

// Replaces the declared list whole; a new entry starts without grants.
CommandResult plugin_net_declare_command(CommandCall& call) {
  auto plugin_id = TRY(call.require<std::string>("pluginId"));
  auto patterns = TRY(call.require<std::vector<std::string>>("patterns"));
  call.state<PluginNet>().policies().with_policies(
      [&](Policies& policies) { policies[plugin_id].declared = std::move(patterns); });
  return nullptr;
}

// Leaves the declared list alone. Granting alone opens nothing, since check_permission tests
// declared patterns first.
CommandResult plugin_net_grant_command(CommandCall& call) {
  auto plugin_id = TRY(call.require<std::string>("pluginId"));
  auto patterns = TRY(call.require<std::vector<std::string>>("patterns"));
  call.state<PluginNet>().policies().with_policies(
      [&](Policies& policies) { policies[plugin_id].granted = std::move(patterns); });
  return nullptr;
}

// Drops both lists; an unknown id still succeeds.
CommandResult plugin_net_revoke_command(CommandCall& call) {
  const auto plugin_id = TRY(call.require<std::string>("pluginId"));
  call.state<PluginNet>().policies().with_policies([&](Policies& policies) { policies.erase(plugin_id); });
  return nullptr;
}

}  // namespace yeru::plugin_http
