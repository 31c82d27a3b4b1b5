#pragma once
// The environment a tool starts with: a fixed list copied from the host, the names the
// catalog allows the plugin to set, then YERU_PLUGIN_ID, which nothing can replace. Names
// starting with LD_ never reach a tool (they would load code into it).

#include "core/json.hpp"
#include "core/result.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yeru::tool_runtime::detail {

using HostVariable = std::function<std::optional<std::string>(const std::string& name)>;

// The host's variable when it is set to valid UTF-8.
std::optional<std::string> host_variable(const std::string& name);

// Refuses NUL in a value ("invalid_request: env 含有 NUL 字符") and names that are empty or
// hold "=" or NUL ("invalid_request: env 名称无效"); the whole map is checked.
Status check_tool_env(const StringMap& env);

// "NAME=value" lines in the order they were first set; a later setting replaces the value.
std::vector<std::string> tool_environment(const StringMap& env, const std::vector<std::string>& allowed,
                                          std::string_view plugin_id, const HostVariable& host = host_variable);

}  // namespace yeru::tool_runtime::detail
