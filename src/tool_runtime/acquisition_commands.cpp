/*
 * Handles a tool request in two stages: it waits for the catalog, then resolves the tool on the
 * blocking pool. Resolving checks the plugin's right to the tool, picks the system's install or
 * the bundled artefact, and records the executable in the shared tables before answering. The
 * callbacks share one Get, which keeps the request's data and resolver alive after the command
 * itself has returned.
 */
#include "tool_runtime/acquisition_commands.hpp"

#include "core/text_format.hpp"
#include "tool_runtime/artefact_download.hpp"
#include "tool_runtime/catalog_loading.hpp"
#include "tool_runtime/detail/shared_state.hpp"
#include "tool_runtime/system_probe.hpp"
#include "tool_runtime/tool_policy.hpp"

#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace yeru::tool_runtime {

using framework::CommandCall;
using framework::CommandResult;

namespace {

struct Get {
  framework::App app;
  std::shared_ptr<ToolRuntime> state;
  std::string plugin_id;
  std::string tool_id;
  Resolver resolver;
};

struct Checked {
  ToolEntry tool;
  PlatformEntry platform;
  // None when the plugin has no choice of its own; the catalog entry's resolve setting then
  // decides.
  std::optional<std::string> choice;
};

// Steps 2-5: the catalog entry, its artefact, and the plugin's right to it.
Result<Checked> check(const Get& get) {
  auto tool = find_catalog_tool(get.tool_id);
  if (!tool) return Error{format_text("tool_not_declared: {}", get.tool_id)};
  // Tested before the platform lookup, so a revoked tool is reported as revoked even where it has
  // no artefact for this platform.
  if (is_tool_revoked(*tool)) return Error{format_text("tool_revoked: {}@{}", tool->id, tool->version)};
  auto platform = TRY(current_platform_entry(*tool));
  // Declaration, grant and choice are read in one visit to the tables. The TRYs return from the
  // lambda only, so its error is passed on separately below.
  auto choice = get.state->with_tables([&](ToolTables& tables) -> Result<std::optional<std::string>> {
    TRY(check_tool_declared(tables, get.plugin_id, get.tool_id));
    TRY(check_tool_granted(tables, get.plugin_id, get.tool_id));
    return tool_source_choice(find_tool_policy(tables, get.plugin_id), get.plugin_id, get.tool_id);
  });
  if (!choice) return std::move(choice).take_error();
  return Checked{std::move(*tool), std::move(platform), std::move(choice).value()};
}

// The entry is stored before the answer goes out, so a caller acting on the answer finds it. The
// key joins plugin and tool, so another plugin's entry is not replaced, while a repeated request
// overwrites its own.
void record_and_answer(const Get& get, std::filesystem::path executable, std::string version, std::string_view source) {
  get.state->with_tables([&](ToolTables& tables) {
    tables.resolved[tool_key(get.plugin_id, get.tool_id)] = ResolvedTool{std::move(executable), version, get.plugin_id};
  });
  (void)get.resolver.resolve(Json{{"id", get.tool_id}, {"version", version}, {"source", source}});
}

// On the blocking pool: the probe runs programs and waits for them.
void resolve_tool(std::shared_ptr<Get> get) {
  auto checked = check(*get);
  if (!checked) {
    (void)get->resolver.reject(checked.error());
    return;
  }
  std::optional<SystemInstall> system;
  // A choice of "system" is binding: if the probe finds nothing, the request fails. Without a
  // choice, "prefer-system" probes too but falls back to the bundled artefact. The remaining cases
  // go to the bundled artefact without a probe.
  bool use_system = checked->choice == "system";
  if (!checked->choice && checked->tool.resolve == "prefer-system") {
    system = probe_system_tool(checked->tool);
    use_system = system.has_value();
  } else if (use_system) {
    system = probe_system_tool(checked->tool);
  }
  if (use_system) {
    if (!system) {
      (void)get->resolver.reject(system_tool_error(checked->tool.min_version));
      return;
    }
    return record_and_answer(*get, system->path, system->version, "system");
  }
  // Copied now because the tool is moved away in the next call, while the callback still needs its
  // version.
  const std::string version = checked->tool.version;
  acquire_artefact(get->app, get->state, std::move(checked->tool), std::move(checked->platform),
                   [get, version](Result<std::filesystem::path> executable) {
                     if (!executable) {
                       (void)get->resolver.reject(executable.error());
                       return;
                     }
                     record_and_answer(*get, std::move(executable).value(), version, "bundled");
                   });
}

}  // namespace

CommandResult tool_get_command(CommandCall& call) {
  // A missing argument returns its error here, before any work has started.
  auto get = std::make_shared<Get>(Get{call.app, detail::shared_state(call), TRY(call.require<std::string>("pluginId")),
                                       TRY(call.require<std::string>("toolId")), call.resolver});
  ensure_catalog(get->app, get->state, [get] { get->app.runtime().spawn_blocking([get] { resolve_tool(get); }); });
  return framework::AnswerLater{};
}

}  // namespace yeru::tool_runtime
