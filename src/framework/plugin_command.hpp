#pragma once
// The keys of framework plugin commands, "plugin:<plugin>|<command>", and the refusal a call
// gets when its page may not make it. The bridge routes by these keys and the grant table is
// keyed by them; both read and write them through here only.

#include <optional>
#include <string>
#include <string_view>

namespace yeru::framework {

inline constexpr std::string_view plugin_command_prefix = "plugin:";

struct PluginCommandName {
  std::string_view plugin;
  std::string_view command;  // up to the next "|", if any
};

bool is_plugin_command(std::string_view key);

// None when the key does not start with "plugin:" or has no "|".
std::optional<PluginCommandName> split_plugin_command(std::string_view key);

// "plugin:" + plugin + "|" + command.
std::string plugin_command_key(std::string_view plugin, std::string_view command);

// "Command {key} not allowed by ACL": the refusal of a call whose page may not make it.
std::string acl_refusal_text(std::string_view key);

}  // namespace yeru::framework
