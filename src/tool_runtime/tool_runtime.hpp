#pragma once
// Plugin tools: the catalog (built-in snapshot, signed remote copy and its cache), the
// plugins' tool policies and their commands, and archive unpacking.

#include "tool_runtime/archive_unpack.hpp"
#include "tool_runtime/catalog.hpp"
#include "tool_runtime/catalog_loading.hpp"
#include "tool_runtime/catalog_verify.hpp"
#include "tool_runtime/policy_commands.hpp"
#include "tool_runtime/tool_policy.hpp"
#include "tool_runtime/tool_runtime_state.hpp"
