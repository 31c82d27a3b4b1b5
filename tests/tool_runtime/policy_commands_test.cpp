/*
 * Checks the commands that declare tools for a plugin, grant them, choose their source, revoke
 * them and read the policy back. The fixture calls the handlers through a CommandHarness, whose
 * answers are text starting with `ok` or `err`, and keeps the same ToolRuntime the app manages.
 * Tests can therefore plant and inspect resolved tools and processes next to the policies, inside
 * with_tables. The last test sends the commands to a separate driver program, which shares no
 * state with the fixture.
 */
#include "tool_runtime/policy_commands.hpp"

#include "support/command_driver.hpp"
#include "support/command_harness.hpp"
#include "tool_runtime/tool_policy.hpp"
#include "tool_runtime/tool_runtime_state.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <mutex>

namespace yeru::tool_runtime {
namespace {

using yeru::testing::CommandHarness;

class PolicyCommandsTest : public ::testing::Test {
 protected:
  PolicyCommandsTest() {
    state = std::make_shared<ToolRuntime>(ToolEnvironment{});
    // An EXPECT, because a fatal ASSERT cannot be used in a constructor.
    EXPECT_TRUE(harness.fixture.app.manage(state).ok());
  }

  std::string call(CommandHarness::Handler handler, const char* name, Json args) {
    return harness.call(handler, name, std::move(args));
  }
  Json policy(const char* plugin) { return harness.ok_json(&tool_policy_command, "tool_policy", {{"pluginId", plugin}}); }

  // Plants a resolved tool directly in the tables, so no tool has to be installed or searched for.
  void resolve(const std::string& plugin, const std::string& tool) {
    state->with_tables([&](ToolTables& tables) {
      tables.resolved[tool_key(plugin, tool)] = ResolvedTool{"/opt/" + tool, "1.0", plugin};
    });
  }
  bool resolved(const std::string& plugin, const std::string& tool) {
    // Uses contains because operator[] would add the row it is asked about.
    return state->with_tables([&](ToolTables& tables) { return tables.resolved.contains(tool_key(plugin, tool)); });
  }

  CommandHarness harness;
  std::shared_ptr<ToolRuntime> state;
};

TEST_F(PolicyCommandsTest, APluginWithoutPolicyHasEmptyLists) {
  EXPECT_EQ(policy("never"), Json::parse(R"({"declared": [], "granted": [], "choices": {}})"));
}

TEST_F(PolicyCommandsTest, DeclareAndGrantReplaceTheirListsAsReceived) {
  EXPECT_EQ(call(&tool_declare_command, "tool_declare", {{"pluginId", "p"}, {"tools", {"a", "a", "zz"}}}), "ok null");
  EXPECT_EQ(call(&tool_grant_command, "tool_grant", {{"pluginId", "p"}, {"tools", {"zz"}}}), "ok null");
  // Field order declared, granted, choices; duplicates and unknown ids kept.
  EXPECT_EQ(dump_json(policy("p")), R"({"declared":["a","a","zz"],"granted":["zz"],"choices":{}})");
  // An empty list clears the declaration but leaves the grant as it was: each command replaces its
  // own list and does not prune the other.
  EXPECT_EQ(call(&tool_declare_command, "tool_declare", {{"pluginId", "p"}, {"tools", Json::array()}}), "ok null");
  EXPECT_EQ(dump_json(policy("p")), R"({"declared":[],"granted":["zz"],"choices":{}})");
  EXPECT_EQ(dump_json(policy("P")), R"({"declared":[],"granted":[],"choices":{}})");  // ids are case-sensitive
}

TEST_F(PolicyCommandsTest, ArgumentsAreCheckedBeforeAnyWork) {
  const std::string missing = call(&tool_declare_command, "tool_declare", {{"pluginId", "p"}});
  EXPECT_TRUE(missing.starts_with("err invalid argument `tools` for command `tool_declare`")) << missing;
  const std::string wrong = call(&tool_grant_command, "tool_grant", {{"pluginId", "p"}, {"tools", {1}}});
  EXPECT_TRUE(wrong.starts_with("err invalid argument `tools` for command `tool_grant`")) << wrong;
  // Reads the policy after both errors to show that neither call left a partial change.
  EXPECT_EQ(dump_json(policy("p")), R"({"declared":[],"granted":[],"choices":{}})");
}

// One source choice and the exact answer to it. The name becomes part of the test's name.
struct SourceCase {
  const char* name;
  friend void PrintTo(const SourceCase& c, std::ostream* out) { *out << c.name; }
  const char* tool;
  const char* source;
  std::string answer;
};

class SetSourceTest : public PolicyCommandsTest, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(SetSourceTest, Answers) {
  // Only nvim is declared, so every other tool id in the table, including NVIM in capitals, counts
  // as undeclared.
  call(&tool_declare_command, "tool_declare", {{"pluginId", "p"}, {"tools", {"nvim"}}});
  const auto& c = GetParam();
  EXPECT_EQ(call(&tool_set_source_command, "tool_set_source", {{"pluginId", "p"}, {"toolId", c.tool}, {"source", c.source}}),
            c.answer);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, SetSourceTest,
    ::testing::Values(
        SourceCase{"system", "nvim", "system", "ok null"}, SourceCase{"bundled", "nvim", "bundled", "ok null"},
        // the source is checked first, exactly, even for a tool that is not declared
        SourceCase{"capital", "nvim", "System", "err invalid_request: source 只能是 system / bundled"},
        SourceCase{"capital_undeclared", "other", "System", "err invalid_request: source 只能是 system / bundled"},
        SourceCase{"padded", "nvim", "system ", "err invalid_request: source 只能是 system / bundled"},
        SourceCase{"undeclared", "other", "system", "err tool_not_declared: other"},
        SourceCase{"case_of_the_id", "NVIM", "bundled", "err tool_not_declared: NVIM"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(PolicyCommandsTest, ASourceChoiceForgetsTheResolvedToolAndNeedsNoGrant) {
  call(&tool_declare_command, "tool_declare", {{"pluginId", "p"}, {"tools", {"nvim"}}});
  resolve("p", "nvim");
  // The same tool under another plugin, to show that the row removed below is found by plugin and
  // tool together.
  resolve("q", "nvim");
  EXPECT_EQ(call(&tool_set_source_command, "tool_set_source", {{"pluginId", "p"}, {"toolId", "nvim"}, {"source", "system"}}),
            "ok null");
  // The old row has to go, or the tool found under the previous source would still be used after
  // the choice.
  EXPECT_FALSE(resolved("p", "nvim"));
  EXPECT_TRUE(resolved("q", "nvim"));
  // A second choice for the same tool overwrites the first, so a single `p::nvim` entry remains.
  // The granted list is still empty, as no grant was made.
  call(&tool_set_source_command, "tool_set_source", {{"pluginId", "p"}, {"toolId", "nvim"}, {"source", "bundled"}});
  EXPECT_EQ(dump_json(policy("p")), R"({"declared":["nvim"],"granted":[],"choices":{"p::nvim":"bundled"}})");
  state->with_tables([](ToolTables& tables) {
    // The pointer leads into the tables, so it is used only inside this callback.
    const ToolPolicy* found = find_tool_policy(tables, "p");
    EXPECT_EQ(tool_source_choice(found, "p", "nvim"), "bundled");
    EXPECT_EQ(tool_source_choice(found, "p", "other"), std::nullopt);
    // A plugin without a policy gives a null pointer, and the lookup answers that with no choice.
    EXPECT_EQ(tool_source_choice(nullptr, "p", "nvim"), std::nullopt);
  });
}

TEST_F(PolicyCommandsTest, RevokeDropsPolicyAndResolvedToolsAndEndsTheProcesses) {
  call(&tool_declare_command, "tool_declare", {{"pluginId", "p"}, {"tools", {"nvim"}}});
  call(&tool_grant_command, "tool_grant", {{"pluginId", "p"}, {"tools", {"nvim"}}});
  resolve("p", "nvim");
  resolve("q", "nvim");
  std::mutex mutex;
  std::vector<std::string> ended;
  // Makes a process record whose end callback notes the name and the reason. The name is captured
  // by value because the callback outlives this call, while the mutex and the list belong to the
  // test and outlive the callback.
  const auto process = [&](std::string plugin, std::string name) {
    return std::make_shared<ToolProcess>(ToolProcess{std::move(plugin), [&, name](std::string_view reason) {
                                                       std::lock_guard lock(mutex);
                                                       ended.push_back(name + ":" + std::string(reason));
                                                     }});
  };
  state->with_tables([&](ToolTables& tables) {
    // The ids place the other plugin's process between the two of p, so ending must go by plugin
    // and not stop at the first one that does not match.
    tables.processes[1] = process("p", "first");
    tables.processes[2] = process("q", "other plugin's");
    tables.processes[3] = process("p", "second");
  });

  EXPECT_EQ(call(&tool_revoke_command, "tool_revoke", {{"pluginId", "p"}}), "ok null");
  EXPECT_EQ(dump_json(policy("p")), R"({"declared":[],"granted":[],"choices":{}})");
  EXPECT_FALSE(resolved("p", "nvim"));
  EXPECT_TRUE(resolved("q", "nvim"));
  // Both callbacks have run by the time the command answers, in the order of the ids 1 and 3 and
  // with the reason `killed`. The process of q was not touched.
  EXPECT_EQ(ended, (std::vector<std::string>{"first:killed", "second:killed"}));
  // The records stay until their exit waiters remove them.
  EXPECT_EQ(state->with_tables([](ToolTables& tables) { return tables.processes.size(); }), 3u);

  // A plugin with nothing: nothing changes.
  EXPECT_EQ(call(&tool_revoke_command, "tool_revoke", {{"pluginId", "nobody"}}), "ok null");
  // Still two: the first plugin's records are in the table, yet revoking for another plugin does
  // not end them again.
  EXPECT_EQ(ended.size(), 2u);
}

TEST_F(PolicyCommandsTest, ChecksOfDeclarationAndGrant) {
  call(&tool_declare_command, "tool_declare", {{"pluginId", "p"}, {"tools", {"nvim"}}});
  state->with_tables([](ToolTables& tables) {
    EXPECT_TRUE(check_tool_declared(tables, "p", "nvim").ok());
    EXPECT_EQ(check_tool_declared(tables, "p", "rg").error(), "tool_not_declared: rg");
    // An unknown plugin gets the same error as an undeclared tool, so callers need no separate
    // case for it.
    EXPECT_EQ(check_tool_declared(tables, "nobody", "nvim").error(), "tool_not_declared: nvim");
    // Declared but not granted is an error of its own, tool_denied, so the two checks can be told
    // apart by their text.
    EXPECT_EQ(check_tool_granted(tables, "p", "nvim").error(), "tool_denied: nvim");
  });
  call(&tool_grant_command, "tool_grant", {{"pluginId", "p"}, {"tools", {"nvim"}}});
  state->with_tables([](ToolTables& tables) { EXPECT_TRUE(check_tool_granted(tables, "p", "nvim").ok()); });
}

// The five commands as the front end reaches them: through the program's dispatcher.
TEST(PolicyCommandsDriver, AnswerThroughTheDispatcher) {
  // The calls build on each other: the policy read by call 4 shows the effects of 1 to 3, and call
  // 7 shows that the revoke in 6 removed the source choice along with both lists.
  const auto answers = yeru::testing::run_command_driver(
      YERU_COMMAND_DRIVER,
      {
          {{"id", 1}, {"cmd", "tool_declare"}, {"args", {{"pluginId", "p"}, {"tools", {"nvim", "rg"}}}}},
          {{"id", 2}, {"cmd", "tool_grant"}, {"args", {{"pluginId", "p"}, {"tools", {"nvim"}}}}},
          {{"id", 3}, {"cmd", "tool_set_source"}, {"args", {{"pluginId", "p"}, {"toolId", "nvim"}, {"source", "system"}}}},
          {{"id", 4}, {"cmd", "tool_policy"}, {"args", {{"pluginId", "p"}}}},
          {{"id", 5}, {"cmd", "tool_set_source"}, {"args", {{"pluginId", "p"}, {"toolId", "x"}, {"source", "bundled"}}}},
          {{"id", 6}, {"cmd", "tool_revoke"}, {"args", {{"pluginId", "p"}}}},
          {{"id", 7}, {"cmd", "tool_policy"}, {"args", {{"pluginId", "p"}}}},
      });
  // Answers are looked up by the request id as a string. A command without a result answers with
  // ok set to null.
  EXPECT_EQ(answers.at("1")["ok"], nullptr);
  EXPECT_EQ(answers.at("2")["ok"], nullptr);
  EXPECT_EQ(answers.at("3")["ok"], nullptr);
  EXPECT_EQ(dump_json(answers.at("4")["ok"]),
            R"({"declared":["nvim","rg"],"granted":["nvim"],"choices":{"p::nvim":"system"}})");
  // The refused call comes after a valid source choice and names a tool that call 1 did not
  // declare.
  EXPECT_EQ(answers.at("5")["err"], "tool_not_declared: x");
  EXPECT_EQ(answers.at("6")["ok"], nullptr);
  EXPECT_EQ(dump_json(answers.at("7")["ok"]), R"({"declared":[],"granted":[],"choices":{}})");
}

}  // namespace
}  // namespace yeru::tool_runtime
