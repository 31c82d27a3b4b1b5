/*
 * Builds the "NAME=value" lines of a tool's environment from an empty list instead of handing on
 * the host's whole environment. Values arrive in three layers, later ones replacing earlier ones:
 * a fixed set of host variables, the caller's variables whose names are allowed, and the plugin's
 * id. check_tool_env is a separate step that tool_environment does not call, so a caller has to
 * run it first for malformed names to be refused.
 */
#include "tool_runtime/detail/child_environment.hpp"

#include "core/utf8.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>

namespace yeru::tool_runtime::detail {

namespace {

// Names the host does not have are left out rather than passed as empty.
constexpr auto copied_names = std::to_array<const char*>({"PATH", "HOME", "USERPROFILE", "TMPDIR", "TEMP", "TMP",
                                                          "LANG", "SystemRoot", "WINDIR", "PATHEXT",
                                                          "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"});

// Such names steer the dynamic loader, for example LD_PRELOAD. The test sits in Variables::set, so
// it holds for host and caller values alike, even when the name is allowed.
bool never_passed(std::string_view name) { return name.starts_with("LD_"); }

class Variables {
 public:
  void set(const std::string& name, const std::string& value) {
    if (never_passed(name)) return;
    // Replacing in place keeps one line per name; a repeated name in an environment would leave it
    // to the reader which value counts.
    const auto found = std::find_if(m_entries.begin(), m_entries.end(), [&](const auto& e) { return e.first == name; });
    if (found != m_entries.end()) {
      found->second = value;
    } else {
      m_entries.emplace_back(name, value);
    }
  }
  void remove(const std::string& name) {
    std::erase_if(m_entries, [&](const auto& e) { return e.first == name; });
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    out.reserve(m_entries.size());
    for (const auto& [name, value] : m_entries) out.push_back(name + "=" + value);
    return out;
  }

 private:
  std::vector<std::pair<std::string, std::string>> m_entries;
};

}  // namespace

std::optional<std::string> host_variable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  // A value that is not UTF-8 counts as unset, while a variable set to "" is returned as an empty
  // string.
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

Status check_tool_env(const StringMap& env) {
  for (const auto& [name, value] : env) {
    // A name "A=B" with value "c" would become the line "A=B=c" and be read as A with value "B=c".
    // A NUL would cut the line short. A value may hold "=", since the first one ends the name.
    if (name.empty() || name.find('=') != std::string::npos || name.find('\0') != std::string::npos) {
      return Error{"invalid_request: env 名称无效"};
    }
    if (value.find('\0') != std::string::npos) return Error{"invalid_request: env 含有 NUL 字符"};
  }
  return ok_status();
}

std::vector<std::string> tool_environment(const StringMap& env, const std::vector<std::string>& allowed,
                                          std::string_view plugin_id, const HostVariable& host) {
  Variables variables;
  for (const char* name : copied_names) {
    if (auto value = host(name)) variables.set(name, *value);
  }
  for (const auto& [name, value] : env) {
    // Names that are not allowed are dropped without an error. With PATH allowed, the caller's
    // PATH replaces the host's copy; otherwise the host's stays.
    if (std::find(allowed.begin(), allowed.end(), name) != allowed.end()) variables.set(name, value);
  }
  // Last, so that no allowed name can stand in for it.
  variables.remove("YERU_PLUGIN_ID");
  variables.set("YERU_PLUGIN_ID", std::string(plugin_id));
  return variables.lines();
}

}  // namespace yeru::tool_runtime::detail
