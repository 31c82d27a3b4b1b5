/*
 * Builds the joined plugin and tool key, copies the environment out or replaces it under the lock
 * that also guards the tables, and assembles the environment the program runs with.
 */
#include "tool_runtime/tool_runtime_state.hpp"

#include "config/build_settings.hpp"
#include "core/clock.hpp"
#include "core/text_format.hpp"

#include <cstdio>

namespace yeru::tool_runtime {

std::string tool_key(std::string_view plugin_id, std::string_view tool_id) {
  return format_text("{}::{}", plugin_id, tool_id);
}

ToolRuntime::ToolRuntime(ToolEnvironment environment) : m_environment(std::move(environment)) {}

// Must not be called from `with_tables` work, which already holds this non-recursive mutex.
ToolEnvironment ToolRuntime::environment() const {
  std::lock_guard lock(m_mutex);
  return m_environment;
}

void ToolRuntime::set_environment(ToolEnvironment environment) {
  std::lock_guard lock(m_mutex);
  m_environment = std::move(environment);
}

ToolEnvironment default_tool_environment(std::shared_ptr<net::HttpClient> client) {
  const auto& settings = config::build_settings();
  // The download limit and timeout are not named here, so they keep the struct's defaults of 80
  // MiB and 600 seconds.
  return ToolEnvironment{
      .client = std::move(client),
      .download_host = std::string(settings.download_host),
      .catalog_public_key = std::string(settings.catalog_public_key),
      .now_unix_secs = [] { return now_unix_secs(); },
      .log = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); },
  };
}

}  // namespace yeru::tool_runtime
