/*
 * Checks the text form of plugin commands, plugin:<plugin>|<command>, in both directions:
 * splitting a key, building one, and naming it in a refusal. Splitting is stricter than the prefix
 * test, since it also needs the separator.
 */
#include "framework/plugin_command.hpp"

#include <gtest/gtest.h>

namespace yeru::framework {
namespace {

TEST(PluginCommand, SplitsKeysIntoPluginAndCommandNames) {
  // An expected nullopt marks a key that must not split; otherwise the pair holds the plugin and
  // the command.
  struct Case {
    std::string_view key;
    std::optional<std::pair<std::string_view, std::string_view>> expected;
  };
  const Case cases[] = {
      {"plugin:window|hide", std::pair{"window", "hide"}},
      // the command ends at the next "|"
      {"plugin:window-state|save_window_state|extra", std::pair{"window-state", "save_window_state"}},
      {"plugin:event|", std::pair{"event", ""}},
      // no "|", no prefix, or the prefix in another case
      {"plugin:window", std::nullopt},
      {"plugin:", std::nullopt},
      {"read_text_file", std::nullopt},
      {"Plugin:window|hide", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto name = split_plugin_command(c.key);
    // Stops on a mismatch, so the dereferences below are reached only when both sides hold a
    // value.
    ASSERT_EQ(name.has_value(), c.expected.has_value()) << c.key;
    if (!name) continue;
    EXPECT_EQ(name->plugin, c.expected->first) << c.key;
    EXPECT_EQ(name->command, c.expected->second) << c.key;
  }
  // The prefix alone decides here: plugin:window counts as a plugin command although it has no
  // separator and does not split.
  EXPECT_TRUE(is_plugin_command("plugin:window"));
  EXPECT_FALSE(is_plugin_command("reveal_main_window"));
}

TEST(PluginCommand, KeysAndRefusalsAreWrittenOneWay) {
  EXPECT_EQ(plugin_command_key("event", "listen"), "plugin:event|listen");
  // A round trip: the hyphen in the plugin name must survive building and splitting.
  const std::string key = plugin_command_key("window-state", "filename");
  const auto name = split_plugin_command(key);
  ASSERT_TRUE(name);
  EXPECT_EQ(name->plugin, "window-state");
  EXPECT_EQ(name->command, "filename");
  EXPECT_EQ(acl_refusal_text("plugin:event|emit"), "Command plugin:event|emit not allowed by ACL");
  // The key goes in as it is, placeholders and all.
  EXPECT_EQ(acl_refusal_text("a{}b"), "Command a{}b not allowed by ACL");
}

}  // namespace
}  // namespace yeru::framework
