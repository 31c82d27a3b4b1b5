#pragma once
// The tool process commands as the page calls them, on the ToolFixture's application: a
// plugin "p" that may run the test tool, and the calls' answers as text.

#include "tool_runtime/detail/supervised_spawn.hpp"
#include "tool_runtime/process_commands.hpp"
#include "tool_runtime/support/tool_fixture.hpp"

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace yeru::tool_runtime::testing {

// How a tool's tree is held: by the kernel (a PID namespace of its own), or by the program's
// tracking where the system refuses namespaces (forced through the seam).
enum class Containment { namespaces, tracking };

inline const char* containment_name(Containment path) {
  return path == Containment::namespaces ? "namespaces" : "tracking";
}
inline void PrintTo(Containment path, std::ostream* out) { *out << containment_name(path); }

// Spawns use `path` while it lives.
class ContainmentScope {
 public:
  explicit ContainmentScope(Containment path) {
    detail::refuse_namespaces_for_tests(path == Containment::tracking);
  }
  ~ContainmentScope() { detail::refuse_namespaces_for_tests(false); }
  ContainmentScope(const ContainmentScope&) = delete;
  ContainmentScope& operator=(const ContainmentScope&) = delete;
};

class ToolCalls : public ToolFixture {
 protected:
  ToolCalls() {
    use_catalog({{"allowedEnv", {"TOOL_MODE", "LD_PRELOAD", "YERU_PLUGIN_ID", "HOME"}}}, Json::object());
    declare_and_grant("p");
    resolve("p", write_tool());
  }

  // The handle id, or 0 after a failed check.
  std::uint64_t spawn(std::uint32_t channel, Json args, Json env = Json::object(), const std::string& plugin = "p") {
    Json call_args{{"pluginId", plugin}, {"toolId", "shtool"}, {"args", std::move(args)}, {"env", std::move(env)},
                   {"onEvent", "__CHANNEL__:" + std::to_string(channel)}};
    const Json handle = harness.ok_json(&tool_spawn_command, "tool_spawn", std::move(call_args));
    return handle.is_number_unsigned() ? handle.get<std::uint64_t>() : 0;
  }
  std::string spawn_answer(Json args) { return call(&tool_spawn_command, "tool_spawn", std::move(args)); }
  std::string write(std::uint64_t handle, const std::string& bytes, const std::string& plugin = "p") {
    return call(&tool_write_command, "tool_write", {{"pluginId", plugin}, {"handleId", handle}, {"data", base64_encode(bytes)}});
  }
  std::string end(std::uint64_t handle, const std::string& plugin = "p") {
    return call(&tool_end_command, "tool_end", {{"pluginId", plugin}, {"handleId", handle}});
  }
  std::string kill(std::uint64_t handle, Json reason, const std::string& plugin = "p") {
    Json args{{"pluginId", plugin}, {"handleId", handle}};
    if (!reason.is_null()) args["reason"] = std::move(reason);
    return call(&tool_kill_command, "tool_kill", std::move(args));
  }
  // Waits until the tool's standard output holds `text`.
  bool printed(std::uint32_t channel, const std::string& text) {
    return wait_until([&] { return stream_bytes(events(channel), "stdout").find(text) != std::string::npos; });
  }
  static Json exit_of(const std::vector<Json>& events) { return events.empty() ? Json() : events.back(); }
  static long exits_in(const std::vector<Json>& events) {
    return std::count_if(events.begin(), events.end(), [](const Json& e) { return e["kind"] == "exit"; });
  }
  bool table_empty() {
    return wait_until([&] { return state->with_tables([](ToolTables& t) { return t.processes.empty(); }); });
  }
};

}  // namespace yeru::tool_runtime::testing
