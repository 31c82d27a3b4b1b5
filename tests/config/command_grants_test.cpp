/*
 * Pins down which window may call which command. The authority holds a table from command key to a
 * list of grants, each with a window pattern and an optional scope id that points into the URL
 * scopes. The first tests walk the table and count it in different ways, so that a grant added,
 * lost or moved shows up. The later ones go through the calls: authorizing a key for a window,
 * getting the matching grants, and merging their scopes into one allow and one deny list.
 */
#include "config/command_authority.hpp"
#include "framework/plugin_command.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace yeru::config {
namespace {

class CommandGrants : public ::testing::Test {
 protected:
  // Each test gets its own authority. A fatal failure here keeps the test body from running, so
  // authority() is not reached while the optional is empty.
  void SetUp() override {
    auto authority = CommandAuthority::create();
    ASSERT_TRUE(authority) << authority.error();
    m_authority.emplace(std::move(*authority));
  }
  const CommandAuthority& authority() const { return *m_authority; }

  // The windows one grant admits, as the test sees it.
  static std::string window_of(const CommandGrant& grant) {
    // Gives the first label that matches, so a grant open to several windows would be reported
    // under one only. The check for a single pattern per grant, made in the first test, is what
    // limits this.
    for (const char* label : {"main", "capture", "splash"}) {
      if (grant_matches(grant, label)) return label;
    }
    return "none";
  }

  std::optional<CommandAuthority> m_authority;
};

TEST_F(CommandGrants, TableHoldsItsKeysAndGrantsPerWindow) {
  const auto& table = authority().grants();
  // Keys and grants are counted apart. "plugin:event|emit" has two capture grants and one main
  // grant, so it adds 1 to each of main_keys, capture_keys and both, but 2 to capture_grants.
  std::size_t grants = 0, main_keys = 0, capture_keys = 0, main_grants = 0, capture_grants = 0, both = 0,
              scoped = 0;
  for (const auto& [key, list] : table) {
    ASSERT_FALSE(list.empty()) << key;
    bool in_main = false, in_capture = false;
    for (const auto& grant : list) {
      ++grants;
      EXPECT_EQ(grant.window_patterns.size(), 1u) << key;
      const auto window = window_of(grant);
      in_main = in_main || window == "main";
      in_capture = in_capture || window == "capture";
      main_grants += window == "main";
      capture_grants += window == "capture";
      scoped += grant.scope_id.has_value();
    }
    main_keys += in_main;
    capture_keys += in_capture;
    both += in_main && in_capture;
  }
  // The totals must agree with each other: 134 + 101 - 94 = 141 keys and 139 + 108 = 247 grants,
  // which leaves no grant for the splash window or for none.
  EXPECT_EQ(table.size(), 141u);
  EXPECT_EQ(grants, 247u);
  EXPECT_EQ(main_keys, 134u);
  EXPECT_EQ(main_grants, 139u);
  EXPECT_EQ(capture_keys, 101u);
  EXPECT_EQ(capture_grants, 108u);
  EXPECT_EQ(both, 94u);
  EXPECT_EQ(scoped, 11u);
}

// Keys per plugin and window set, from the grant rows of the product's decision.
TEST_F(CommandGrants, KeysPerPluginAndWindowSet) {
  std::map<std::pair<std::string, std::string>, int> counts;
  for (const auto& [key, list] : authority().grants()) {
    const auto name = framework::split_plugin_command(key);
    // Each key in the table must be a plugin command; the program's own commands have no entry
    // here.
    ASSERT_TRUE(name) << key;
    // The set drops repeated windows and sorts them, so a key open to both windows is spelled
    // "capture+main" whatever the order of its grants.
    std::set<std::string> windows;
    for (const auto& grant : list) windows.insert(window_of(grant));
    std::string set;
    for (const auto& w : windows) set += (set.empty() ? "" : "+") + w;
    ++counts[{std::string(name->plugin), set}];
  }
  // The rows add up to the totals of the test above: 94 keys for both windows, 40 for main alone
  // and 7 for capture alone, 141 together.
  const std::map<std::pair<std::string, std::string>, int> expected = {
      {{"app", "capture+main"}, 8},      {{"event", "capture+main"}, 4},   {{"image", "capture+main"}, 5},
      {{"menu", "capture+main"}, 22},    {{"path", "capture+main"}, 8},    {{"resources", "capture+main"}, 1},
      {{"tray", "capture+main"}, 12},    {{"webview", "capture+main"}, 4}, {{"webview", "main"}, 1},
      {{"window", "capture+main"}, 30},  {{"window", "main"}, 3},          {{"window", "capture"}, 7},
      {{"dialog", "main"}, 3},           {{"http", "main"}, 5},            {{"notification", "main"}, 17},
      {{"opener", "main"}, 2},           {{"process", "main"}, 2},         {{"updater", "main"}, 4},
      {{"window-state", "main"}, 3},
  };
  // Comparing whole maps also catches a plugin or window set that is not listed.
  EXPECT_EQ(counts, expected);
}

TEST_F(CommandGrants, OrderWithinAKeyAndRepeatedGrants) {
  const auto& table = authority().grants();
  for (const auto& [key, list] : table) {
    // Once a main grant has been seen, no capture grant may follow in the same list. The order
    // matters because scopes are merged in the order of the grants.
    bool main_seen = false;
    for (const auto& grant : list) {
      if (window_of(grant) == "main") main_seen = true;
      EXPECT_FALSE(main_seen && window_of(grant) == "capture") << key << ": capture after main";
    }
  }
  // These seven keys hold a second capture grant, which explains why there are 108 capture grants
  // for 101 keys.
  for (const char* key : {"plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten",
                          "plugin:window|current_monitor", "plugin:window|outer_position",
                          "plugin:window|outer_size"}) {
    const auto& list = table.at(key);
    ASSERT_EQ(list.size(), 3u) << key;
    EXPECT_EQ(window_of(list[0]), "capture");
    EXPECT_EQ(window_of(list[1]), "capture");
    EXPECT_EQ(window_of(list[2]), "main");
  }
  // The five http commands each have two main grants, which accounts for 139 main grants on 134
  // keys. With the one for open_url they carry the 11 scope ids, and the second id of a pair is
  // the first plus 5.
  const std::pair<const char*, std::vector<std::uint64_t>> scopes[] = {
      {"plugin:opener|open_url", {1}},         {"plugin:http|fetch", {2, 7}},
      {"plugin:http|fetch_cancel", {3, 8}},    {"plugin:http|fetch_send", {4, 9}},
      {"plugin:http|fetch_read_body", {5, 10}}, {"plugin:http|fetch_cancel_body", {6, 11}},
  };
  for (const auto& [key, ids] : scopes) {
    std::vector<std::uint64_t> found;
    for (const auto& grant : table.at(key)) {
      ASSERT_TRUE(grant.scope_id) << key;
      found.push_back(*grant.scope_id);
    }
    EXPECT_EQ(found, ids) << key;
  }
  // A scope belongs to a grant and not to a plugin: this opener command has none, while open_url
  // does.
  EXPECT_FALSE(table.at("plugin:opener|reveal_item_in_dir").front().scope_id);
}

// Calls from pages of the application's own origin; the bridge refuses every other page
// before it asks (tested with the bridge).
TEST_F(CommandGrants, CallsAreAllowedOrRefusedPerWindowAndKey) {
  struct Case {
    const char* key;
    const char* window;
    bool allowed;
  };
  // "reveal_main_window" lacks the plugin prefix and passes from the splash window, which is
  // refused every plugin command tried here. The near misses differ from a granted key or label in
  // letter case, a trailing space, a missing command part or one extra character.
  const Case cases[] = {
      // capture-only and main-only window commands
      {"plugin:window|hide", "capture", true},
      {"plugin:window|hide", "main", false},
      {"plugin:window|minimize", "capture", false},
      {"plugin:window|toggle_maximize", "capture", false},
      {"plugin:window|start_resize_dragging", "capture", false},
      {"plugin:webview|set_webview_zoom", "capture", false},
      {"plugin:window|minimize", "main", true},
      {"plugin:window|toggle_maximize", "main", true},
      {"plugin:window|start_resize_dragging", "main", true},
      {"plugin:webview|set_webview_zoom", "main", true},
      // the splash page may call no plugin command, but the program's own commands
      {"plugin:event|listen", "splash", false},
      {"reveal_main_window", "splash", true},
      // plugins without grants and commands left out of the defaults
      {"plugin:clipboard-manager|read_text", "main", false},
      {"plugin:deep-link|get_current", "main", false},
      {"plugin:global-shortcut|register", "main", false},
      {"plugin:opener|open_path", "main", false},
      {"plugin:opener|open_url", "main", true},
      {"plugin:http|fetch", "main", true},
      {"plugin:http|fetch", "capture", false},
      // the companions of fetch pass from main whatever they carry
      {"plugin:http|fetch_send", "main", true},
      {"plugin:http|fetch_read_body", "main", true},
      {"plugin:http|fetch_cancel", "main", true},
      {"plugin:http|fetch_cancel_body", "main", true},
      // keys and labels compare exactly
      {"plugin:window|Hide", "capture", false},
      {"plugin:window|hide ", "capture", false},
      {"plugin:window", "main", false},
      {"plugin:window|minimize", "Main", false},
      {"plugin:window|minimize", "main2", false},
      {"plugin:event|emit", "capture", true},
  };
  for (const auto& c : cases) {
    auto result = authority().authorize_call(c.key, c.window);
    EXPECT_EQ(result.ok(), c.allowed) << c.key << " from " << c.window;
    // The error is read only when the call was really refused; if it was wrongly allowed, the
    // expectation above has already reported that and there is no error to read.
    if (!c.allowed && !result.ok()) {
      EXPECT_EQ(result.error(), "Command " + std::string(c.key) + " not allowed by ACL");
    }
  }
}

TEST_F(CommandGrants, MatchedGrantsCarryTheirScopes) {
  const auto fetch = authority().check_command_access("plugin:http|fetch", "main");
  ASSERT_EQ(fetch.size(), 2u);
  const auto fetch_scope = authority().collect_command_scope(fetch);
  // Asserted because the comparisons below read from this list without checking its end, the
  // second one starting at index 13.
  ASSERT_EQ(fetch_scope.allow.size(), 26u);
  EXPECT_TRUE(fetch_scope.deny.empty());
  const auto& scopes = authority().url_scopes();
  // This form of std::equal takes its length from the first range. Together the two checks show
  // that the entries of scope 2 come first and those of scope 7 follow from index 13, in grant
  // order and unmerged.
  EXPECT_TRUE(std::equal(scopes.at(2).allow.begin(), scopes.at(2).allow.end(), fetch_scope.allow.begin()));
  EXPECT_TRUE(std::equal(scopes.at(7).allow.begin(), scopes.at(7).allow.end(), fetch_scope.allow.begin() + 13));

  const auto open_url = authority().check_command_access("plugin:opener|open_url", "main");
  ASSERT_EQ(open_url.size(), 1u);
  EXPECT_EQ(open_url[0].scope_id, 1u);
  EXPECT_EQ(authority().collect_command_scope(open_url).allow.size(), 16u);

  const auto emit = authority().check_command_access("plugin:event|emit", "capture");
  // Only the two capture grants match; the main grant of the same key is left out.
  EXPECT_EQ(emit.size(), 2u);
  const auto emit_scope = authority().collect_command_scope(emit);
  // An empty scope is not a refusal: this call is allowed from capture, and its grants just carry
  // no scope id.
  EXPECT_TRUE(emit_scope.allow.empty() && emit_scope.deny.empty());
  EXPECT_TRUE(authority().collect_command_scope({}).allow.empty());
}

}  // namespace
}  // namespace yeru::config
