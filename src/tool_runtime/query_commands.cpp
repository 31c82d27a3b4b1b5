/*
 * Answers which catalog tools a plugin has declared and what a single tool would resolve to on
 * this machine. Both commands read their arguments at once, then hand their work to after_catalog,
 * which waits for the catalog, moves to the blocking pool and settles the call's resolver there.
 * The work copies what it needs from the policy tables under the lock and touches the file system
 * after releasing it.
 */
#include "tool_runtime/query_commands.hpp"

#include "core/text_format.hpp"
#include "tool_runtime/catalog_loading.hpp"
#include "tool_runtime/detail/shared_state.hpp"
#include "tool_runtime/system_probe.hpp"
#include "tool_runtime/tool_policy.hpp"
#include "tool_runtime/detail/file_checks.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace yeru::tool_runtime {

using framework::CommandCall;
using framework::CommandResult;

namespace {

using detail::names_regular_file;

// The marker lies in a folder named after the version, so once the catalog moves to another
// version an older download no longer counts. Without a data folder the answer is false.
bool is_downloaded(const framework::PathResolver& paths, const ToolEntry& tool) {
  const auto folder = paths.app_data_dir();
  return folder && names_regular_file(*folder / "tools" / tool.id / tool.version / ".installed");
}

Json list_tools(const framework::App& app, ToolRuntime& state, const std::string& plugin_id) {
  std::vector<std::string> declared;
  std::map<std::string, std::string> choices;
  // Copied out so that the file checks in the loop run without the lock. A plugin without a policy
  // leaves both empty and gets an empty list.
  state.with_tables([&](ToolTables& tables) {
    if (const ToolPolicy* policy = find_tool_policy(tables, plugin_id)) {
      declared = policy->declared;
      choices = policy->choices;
    }
  });
  Json list = Json::array();
  for (const auto& tool : current_catalog().tools) {
    // The list follows the catalog's order, and declared ids the catalog does not know drop out
    // silently.
    if (std::find(declared.begin(), declared.end(), tool.id) == declared.end()) continue;
    const auto choice = choices.find(tool_key(plugin_id, tool.id));
    // A tool without a stored choice is shown as "bundled" even where a probe would select
    // "system", because no system search is made here.
    list.push_back(Json{{"id", tool.id},
                        {"name", tool.name},
                        {"version", tool.version},
                        {"risk", tool.risk},
                        {"available", tool.platforms.contains(platform_key())},
                        {"downloaded", is_downloaded(app.paths(), tool)},
                        {"source", choice == choices.end() ? std::string("bundled") : choice->second}});
  }
  return list;
}

Result<Json> probe_tool(ToolRuntime& state, const std::string& plugin_id, const std::string& tool_id) {
  const auto tool = find_catalog_tool(tool_id);
  if (!tool) return Error{format_text("tool_not_declared: {}", tool_id)};
  if (is_tool_revoked(*tool)) return Error{format_text("tool_revoked: {}@{}", tool->id, tool->version)};
  const auto platform = TRY(current_platform_entry(*tool));
  // Just the declaration is required, so a plugin can probe a tool before it is granted.
  auto choice = state.with_tables([&](ToolTables& tables) -> Result<std::optional<std::string>> {
    TRY(check_tool_declared(tables, plugin_id, tool_id));
    return tool_source_choice(find_tool_policy(tables, plugin_id), plugin_id, tool_id);
  });
  // Two levels: an error means the tool is not declared, while an empty optional inside a success
  // means no choice was made.
  if (!choice) return std::move(choice).take_error();
  std::optional<SystemInstall> system;
  // Other resolve modes skip the search, so their "system" field is null even if the tool is
  // installed.
  if (tool->resolve == "prefer-system") system = probe_system_tool(*tool);
  Json system_json = system ? Json{{"version", system->version}, {"path", system->path.string()}} : Json(nullptr);
  // A stored choice wins over the search result: "bundled" stays selected with a system install
  // present, and "system" stays selected when none was found. Without a choice, the search
  // decides.
  const std::string selected = choice->value_or(system ? "system" : "bundled");
  return Json{{"id", tool->id},     {"name", tool->name},          {"version", tool->version}, {"risk", tool->risk},
              {"size", platform.size}, {"system", std::move(system_json)}, {"selected", selected}};
}

// Runs `work` on the blocking pool once the catalog is settled, and answers with its result.
template <class Work>
CommandResult after_catalog(CommandCall& call, Work work) {
  // The call is held by reference and the work runs after this function returns, so the lambdas
  // capture copies of the app, state and resolver, never the call itself. The inner lambda copies
  // the work again, which therefore has to be copyable.
  auto state = detail::shared_state(call);
  const framework::App app = call.app;
  ensure_catalog(app, state, [app, state, resolver = call.resolver, work = std::move(work)] {
    app.runtime().spawn_blocking([app, state, resolver, work] { framework::settle(resolver, work(app, *state)); });
  });
  // Tells the framework that no answer comes from this return: the resolver settled on the pool
  // delivers it, errors from the work included.
  return framework::AnswerLater{};
}

}  // namespace

// A missing argument is answered immediately, without waiting for the catalog.
CommandResult tool_list_command(CommandCall& call) {
  auto plugin_id = TRY(call.require<std::string>("pluginId"));
  return after_catalog(call, [plugin_id](const framework::App& app, ToolRuntime& state) -> CommandResult {
    return list_tools(app, state, plugin_id);
  });
}

CommandResult tool_probe_command(CommandCall& call) {
  auto plugin_id = TRY(call.require<std::string>("pluginId"));
  auto tool_id = TRY(call.require<std::string>("toolId"));
  return after_catalog(call, [plugin_id, tool_id](const framework::App&, ToolRuntime& state) -> CommandResult {
    // TRY unwraps the Json, so an error from the probe becomes the command's own error.
    auto probed = TRY(probe_tool(state, plugin_id, tool_id));
    return probed;
  });
}

}  // namespace yeru::tool_runtime
