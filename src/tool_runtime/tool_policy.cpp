/*
 * Answers policy questions by lookup alone and changes neither the catalog nor the tables. One
 * group reads the current catalog; the other finds a plugin's policy in the tables and searches
 * its lists, treating a plugin without a policy like one whose lists are empty.
 */
#include "tool_runtime/tool_policy.hpp"

#include "core/text_format.hpp"

#include <algorithm>

namespace yeru::tool_runtime {

namespace {

bool lists(const std::vector<std::string>& ids, std::string_view id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

std::optional<ToolEntry> find_catalog_tool(std::string_view tool_id) {
  Catalog catalog = current_catalog();
  for (auto& tool : catalog.tools) {
    // The entry is moved out of this function's own catalog object, which ends with the call.
    if (tool.id == tool_id) return std::move(tool);
  }
  return std::nullopt;
}

bool is_tool_revoked(const ToolEntry& tool) {
  return lists(current_catalog().revoked, format_text("{}@{}", tool.id, tool.version));
}

Result<PlatformEntry> current_platform_entry(const ToolEntry& tool) {
  const auto found = tool.platforms.find(platform_key());
  if (found == tool.platforms.end()) return Error{format_text("tool_unavailable: {} 当前平台没有产物", tool.id)};
  return found->second;
}

// The pointer leads into the tables, so it must not be used once the lock is released.
const ToolPolicy* find_tool_policy(const ToolTables& tables, std::string_view plugin_id) {
  const auto found = tables.policies.find(std::string(plugin_id));
  return found == tables.policies.end() ? nullptr : &found->second;
}

Status check_tool_declared(const ToolTables& tables, std::string_view plugin_id, std::string_view tool_id) {
  const ToolPolicy* policy = find_tool_policy(tables, plugin_id);
  if (policy != nullptr && lists(policy->declared, tool_id)) return ok_status();
  return Error{format_text("tool_not_declared: {}", tool_id)};
}

// Looks at the granted list alone; whether the tool is declared is a separate check.
Status check_tool_granted(const ToolTables& tables, std::string_view plugin_id, std::string_view tool_id) {
  const ToolPolicy* policy = find_tool_policy(tables, plugin_id);
  if (policy != nullptr && lists(policy->granted, tool_id)) return ok_status();
  return Error{format_text("tool_denied: {}", tool_id)};
}

std::optional<std::string> tool_source_choice(const ToolPolicy* policy, std::string_view plugin_id,
                                              std::string_view tool_id) {
  // Null is accepted, so the result of find_tool_policy can be passed straight in.
  if (policy == nullptr) return std::nullopt;
  const auto found = policy->choices.find(tool_key(plugin_id, tool_id));
  if (found == policy->choices.end()) return std::nullopt;
  return found->second;
}

}  // namespace yeru::tool_runtime
