#pragma once
// The ToolRuntime as a shared handle, for work that outlives the command's call (exit
// waiters, downloads, the catalog load).

#include "framework/command_call.hpp"
#include "tool_runtime/tool_runtime_state.hpp"

#include <memory>

namespace yeru::tool_runtime::detail {

inline std::shared_ptr<ToolRuntime> shared_state(const framework::CommandCall& call) {
  auto state = call.app.states().find<ToolRuntime>();
  if (!state) call.state<ToolRuntime>();  // throws the registry's missing-state fault
  return state;
}

}  // namespace yeru::tool_runtime::detail
