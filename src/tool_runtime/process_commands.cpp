/*
 * Starts resolved tools for plugins and steers the running ones through a numeric handle. A spawn
 * goes from the catalog entry through the policy checks and the resolved path to a complete
 * request, which start_tool_process turns into a handle. The write, end and kill commands look
 * that handle up again with find_process, which also checks that it belongs to the calling plugin.
 * The table lock is held just for lookups; file checks, starting and waiting happen outside it, on
 * copies or shared records.
 */
#include "tool_runtime/process_commands.hpp"

#include "core/crypto.hpp"
#include "tool_runtime/detail/child_environment.hpp"
#include "tool_runtime/detail/shared_state.hpp"
#include "tool_runtime/tool_policy.hpp"
#include "tool_runtime/tool_process.hpp"
#include "tool_runtime/detail/file_checks.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace yeru::tool_runtime {

using framework::CommandCall;
using framework::CommandResult;

namespace {

using detail::names_regular_file;

// A NUL is refused first because stat reads the text only up to it: "/tmp" followed by NUL and "x"
// would pass as "/tmp". Links are followed, so a link to a folder counts.
bool is_directory(const std::string& path) {
  struct stat info {};
  return path.find('\0') == std::string::npos && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Steps 2-4 of a spawn, under the lock: the plugin may run the tool and has resolved it.
Result<std::filesystem::path> resolved_executable(ToolRuntime& state, const std::string& plugin_id,
                                                  const std::string& tool_id) {
  // The path is returned by value, so it stays valid after the lock is released and the entry is
  // erased or replaced.
  auto looked_up = state.with_tables([&](ToolTables& tables) -> Result<std::filesystem::path> {
    TRY(check_tool_declared(tables, plugin_id, tool_id));
    TRY(check_tool_granted(tables, plugin_id, tool_id));
    const auto found = tables.resolved.find(tool_key(plugin_id, tool_id));
    if (found == tables.resolved.end()) return Error{format_text("tool_unavailable: 还没有调用 get({})", tool_id)};
    return found->second.executable;
  });
  auto executable = TRY(std::move(looked_up));
  // Tested outside the lock: the lock is never held across the file system.
  if (!names_regular_file(executable)) {
    return Error{format_text("tool_unavailable: {} 的可执行文件不见了，请重新 get()", tool_id)};
  }
  return executable;
}

// Program arguments end at their first NUL, so "a", NUL, "b" would reach the tool as "a".
bool any_has_nul(const std::vector<std::string>& texts) {
  return std::any_of(texts.begin(), texts.end(), [](const std::string& t) { return t.find('\0') != std::string::npos; });
}

// The record of a handle for a command of `plugin_id`, or none when the handle is unknown. A
// handle whose exit message has gone is unknown, though its record stays until the tool's
// supervisor has ended.
Result<std::shared_ptr<ToolProcess>> find_process(const CommandCall& call, const std::string& plugin_id,
                                                  std::uint64_t handle) {
  auto process = call.state<ToolRuntime>().with_tables([&](ToolTables& tables) -> std::shared_ptr<ToolProcess> {
    const auto found = tables.processes.find(handle);
    if (found == tables.processes.end()) return nullptr;
    if (found->second->running && found->second->running->exit_sent) return nullptr;
    return found->second;
  });
  // An unknown handle passes through as null rather than as an error, and each command decides
  // what that means: writing fails, while ending and killing answer null.
  if (process && process->plugin_id != plugin_id) return Error{"tool_denied: 进程不属于该插件"};
  return process;
}

}  // namespace

CommandResult tool_spawn_command(CommandCall& call) {
  const auto plugin_id = TRY(call.require<std::string>("pluginId"));
  const auto tool_id = TRY(call.require<std::string>("toolId"));
  const auto args = TRY(call.require<std::vector<std::string>>("args"));
  const auto cwd = TRY(call.optional<std::string>("cwd"));
  const auto env = TRY(arg_string_map(call.args, "env"));
  auto channel = TRY(call.channel_arg("onEvent"));
  auto state = detail::shared_state(call);

  const auto tool = find_catalog_tool(tool_id);
  if (!tool) return Error{format_text("tool_not_declared: {}", tool_id)};
  auto executable = TRY(resolved_executable(*state, plugin_id, tool_id));
  const auto platform = TRY(current_platform_entry(*tool));

  platform::SpawnRequest request{.program = std::move(executable)};
  // The platform's own arguments come first: base {"run"} with args {"x", "y"} gives "run x y".
  request.arguments = platform.base_args;
  request.arguments.insert(request.arguments.end(), args.begin(), args.end());
  // Tested on the joined list, so the catalog's base arguments are covered as well.
  if (any_has_nul(request.arguments)) return Error{"invalid_request: args 含有 NUL 字符"};
  // The plugin's variables must pass this check before they are combined with the tool's allowed
  // names into the child's environment.
  TRY(detail::check_tool_env(env));
  request.environment = detail::tool_environment(env, tool->allowed_env, plugin_id);
  if (cwd) {
    // Tested before the start, so a bad folder gets its own error instead of a failed spawn.
    // Without cwd the request keeps its default folder.
    if (!is_directory(*cwd)) return Error{"invalid_request: cwd 不存在"};
    request.working_folder = *cwd;
  }
  // The request and the event channel are moved into the new process, so neither may be used here
  // afterwards.
  const auto handle = TRY(start_tool_process(state, SpawnedTool{std::move(request), plugin_id, std::move(channel)}));
  return Json(handle);
}

CommandResult tool_write_command(CommandCall& call) {
  const auto plugin_id = TRY(call.require<std::string>("pluginId"));
  const auto handle = TRY(call.require<std::uint64_t>("handleId"));
  const auto data = TRY(call.require<std::string>("data"));
  const auto process = TRY(find_process(call, plugin_id, handle));
  if (!process) return Error{"invalid_request: 进程不存在"};
  // Base64 lets arbitrary bytes travel in a JSON string. It is decoded after the lookup, so an
  // unknown handle is reported before bad data.
  auto bytes = base64_decode(data);
  if (!bytes) return Error{"invalid_request: base64 无效"};
  // The string is built from iterators, not from a C string, so NUL bytes in the input are kept.
  TRY(queue_tool_input(process->running, std::string(bytes->begin(), bytes->end())));
  return nullptr;
}

CommandResult tool_end_command(CommandCall& call) {
  const auto plugin_id = TRY(call.require<std::string>("pluginId"));
  const auto handle = TRY(call.require<std::uint64_t>("handleId"));
  const auto process = TRY(find_process(call, plugin_id, handle));
  // A handle that is already gone counts as success, since a plugin may close the input just as
  // the tool exits.
  if (process) TRY(end_tool_input(*process->running));
  return nullptr;
}

CommandResult tool_kill_command(CommandCall& call) {
  const auto plugin_id = TRY(call.require<std::string>("pluginId"));
  const auto handle = TRY(call.require<std::uint64_t>("handleId"));
  const auto reason = TRY(call.optional<std::string>("reason"));
  const auto process = TRY(find_process(call, plugin_id, handle));
  if (!process) return nullptr;
  // Just two reasons are passed on: "timeout" stays "timeout", while a missing reason or any other
  // text becomes "killed".
  const bool passes = reason && (*reason == "timeout" || *reason == "output_limit");
  // The lock was released by find_process, so other commands can run during the wait below. The
  // local shared_ptr keeps the record alive even if it leaves the table meanwhile.
  terminate_process_tree(*process->running, passes ? *reason : "killed");
  // The answer waits for the end of the whole tree, so that null means it is gone.
  TRY(wait_for_tree_end(*process->running, supervisor_answer_time + tree_end_time + std::chrono::seconds(1)));
  return nullptr;
}

}  // namespace yeru::tool_runtime
