/*
 * Builds and splits plugin command keys as plain text, without checking that the plugin or command
 * exists.
 */
#include "framework/plugin_command.hpp"

#include "core/text_format.hpp"

namespace yeru::framework {

bool is_plugin_command(std::string_view key) { return key.starts_with(plugin_command_prefix); }

std::optional<PluginCommandName> split_plugin_command(std::string_view key) {
  if (!is_plugin_command(key)) return std::nullopt;
  const auto rest = key.substr(plugin_command_prefix.size());
  const auto bar = rest.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  const auto command = rest.substr(bar + 1);
  // "plugin:a|b|c" gives "a" and "b"; without a second bar, find returns npos and substr keeps the
  // rest. Both are views into `key`, whose text must outlive them.
  return PluginCommandName{rest.substr(0, bar), command.substr(0, command.find('|'))};
}

std::string plugin_command_key(std::string_view plugin, std::string_view command) {
  return format_text("{}{}|{}", plugin_command_prefix, plugin, command);
}

std::string acl_refusal_text(std::string_view key) { return format_text("Command {} not allowed by ACL", key); }

}  // namespace yeru::framework
