#pragma once
// The checks every tool command runs before it acts, with their error texts. Those given the
// tables expect the caller to hold the ToolRuntime lock; the catalog lookups read the current
// catalog and must run without it.

#include "core/result.hpp"
#include "tool_runtime/catalog.hpp"
#include "tool_runtime/tool_runtime_state.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace yeru::tool_runtime {

// The first entry of the current catalog with this id.
std::optional<ToolEntry> find_catalog_tool(std::string_view tool_id);
// Whether "{id}@{version}" is on the current catalog's revoked list.
bool is_tool_revoked(const ToolEntry& tool);
// The entry's artefact for this platform, or "tool_unavailable: {id} 当前平台没有产物".
Result<PlatformEntry> current_platform_entry(const ToolEntry& tool);

// Under the ToolRuntime lock.
Status check_tool_declared(const ToolTables& tables, std::string_view plugin_id, std::string_view tool_id);
Status check_tool_granted(const ToolTables& tables, std::string_view plugin_id, std::string_view tool_id);
const ToolPolicy* find_tool_policy(const ToolTables& tables, std::string_view plugin_id);
std::optional<std::string> tool_source_choice(const ToolPolicy* policy, std::string_view plugin_id,
                                              std::string_view tool_id);

}  // namespace yeru::tool_runtime
