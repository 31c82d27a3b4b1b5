#pragma once
// Plugin tools: the catalog (built-in snapshot, signed remote copy and its cache), the
// plugins' tool policies and their commands, archive unpacking, acquisition (system probe and
// downloads), the tool processes, and the list and probe queries.

#include "tool_runtime/acquisition_commands.hpp"
#include "tool_runtime/archive_unpack.hpp"
#include "tool_runtime/artefact_download.hpp"
#include "tool_runtime/catalog.hpp"
#include "tool_runtime/catalog_loading.hpp"
#include "tool_runtime/catalog_verify.hpp"
#include "tool_runtime/policy_commands.hpp"
#include "tool_runtime/process_commands.hpp"
#include "tool_runtime/query_commands.hpp"
#include "tool_runtime/system_probe.hpp"
#include "tool_runtime/tool_policy.hpp"
#include "tool_runtime/tool_process.hpp"
#include "tool_runtime/tool_runtime_state.hpp"
