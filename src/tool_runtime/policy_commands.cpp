/*
 * Keeps the tool policy of each plugin in the shared tables and answers the commands that change
 * or read it. A handler reads its arguments first, so a bad call fails before anything is touched,
 * then does its table work in one with_tables call, under the lock. Declared tools, granted tools
 * and source choices are stored side by side, and the spawn and query commands read them later.
 * Revoking also ends the plugin's processes, after the lock is released.
 */
#include "tool_runtime/policy_commands.hpp"

#include "tool_runtime/tool_policy.hpp"
#include "tool_runtime/tool_runtime_state.hpp"

#include <memory>
#include <string>
#include <vector>

namespace yeru::tool_runtime {

using framework::CommandCall;
using framework::CommandResult;

namespace {

// Every process of the plugin, shared out of the table (the records stay in it until their
// exit waiters remove them).
std::vector<std::shared_ptr<ToolProcess>> forget_plugin(ToolTables& tables, const std::string& plugin_id) {
  // Erasing an absent plugin does nothing, so revoking twice is harmless. With the resolved
  // entries gone too, a spawn finds no executable until the tool is resolved again.
  tables.policies.erase(plugin_id);
  std::erase_if(tables.resolved, [&](const auto& entry) { return entry.second.plugin_id == plugin_id; });
  std::vector<std::shared_ptr<ToolProcess>> processes;
  for (const auto& [handle, process] : tables.processes) {
    // The copied shared_ptr keeps the record alive for the caller even if an exit waiter removes
    // it from the table meanwhile.
    if (process->plugin_id == plugin_id) processes.push_back(process);
  }
  return processes;
}

Json policy_json(const ToolPolicy* policy) {
  Json choices = Json::object();
  // An unknown plugin gets the same shape as an empty policy, so callers need no special case.
  if (policy == nullptr) return Json{{"declared", Json::array()}, {"granted", Json::array()}, {"choices", choices}};
  for (const auto& [key, source] : policy->choices) choices[key] = source;
  return Json{{"declared", policy->declared}, {"granted", policy->granted}, {"choices", choices}};
}

}  // namespace

CommandResult tool_declare_command(CommandCall& call) {
  auto plugin_id = TRY(call.require<std::string>("pluginId"));
  auto tools = TRY(call.require<std::vector<std::string>>("tools"));
  // The index creates the policy on first use. The list is replaced whole, while grants and
  // choices stay as they were.
  call.state<ToolRuntime>().with_tables([&](ToolTables& tables) { tables.policies[plugin_id].declared = std::move(tools); });
  return nullptr;
}

CommandResult tool_grant_command(CommandCall& call) {
  auto plugin_id = TRY(call.require<std::string>("pluginId"));
  auto tools = TRY(call.require<std::vector<std::string>>("tools"));
  // Stored as given, without comparing it with the declared list: a spawn checks both. Processes
  // already running are not touched by a shorter list.
  call.state<ToolRuntime>().with_tables([&](ToolTables& tables) { tables.policies[plugin_id].granted = std::move(tools); });
  return nullptr;
}

CommandResult tool_revoke_command(CommandCall& call) {
  const auto plugin_id = TRY(call.require<std::string>("pluginId"));
  const auto processes =
      call.state<ToolRuntime>().with_tables([&](ToolTables& tables) { return forget_plugin(tables, plugin_id); });
  // Ended one after another, with the lock released.
  for (const auto& process : processes) {
    if (process->terminate) process->terminate("killed");
  }
  return nullptr;
}

CommandResult tool_policy_command(CommandCall& call) {
  const auto plugin_id = TRY(call.require<std::string>("pluginId"));
  return call.state<ToolRuntime>().with_tables(
      [&](ToolTables& tables) { return policy_json(find_tool_policy(tables, plugin_id)); });
}

CommandResult tool_set_source_command(CommandCall& call) {
  const auto plugin_id = TRY(call.require<std::string>("pluginId"));
  const auto tool_id = TRY(call.require<std::string>("toolId"));
  const auto source = TRY(call.require<std::string>("source"));
  if (source != "system" && source != "bundled") return Error{"invalid_request: source 只能是 system / bundled"};
  return call.state<ToolRuntime>().with_tables([&](ToolTables& tables) -> CommandResult {
    // Checked under the same lock as the write, and before the index below could create a policy
    // for an unknown plugin.
    TRY(check_tool_declared(tables, plugin_id, tool_id));
    const std::string key = tool_key(plugin_id, tool_id);
    tables.policies[plugin_id].choices[key] = source;
    // The next tool_get resolves again with the new choice.
    tables.resolved.erase(key);
    return nullptr;
  });
}

}  // namespace yeru::tool_runtime
