#include "tool_runtime/process_commands.hpp"

#include "tool_runtime/support/tool_fixture.hpp"
#include "tool_runtime/tool_process.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace yeru::tool_runtime {
namespace {

using testing::ToolFixture;
using yeru::testing::wait_until;

class ToolProcessTest : public ::testing::Test, public ToolFixture {
 protected:
  ToolProcessTest() {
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
};

TEST_F(ToolProcessTest, ABurstOnBothStreamsIsStreamedInOrderAndTheExitComesOnceAfterIt) {
  const auto handle = spawn(1, {"burst"});
  ASSERT_EQ(handle, 1u);
  const auto seen = events_until_exit(1);
  EXPECT_EQ(stream_bytes(seen, "stdout"), std::string(20000, 'o'));
  EXPECT_EQ(stream_bytes(seen, "stderr"), std::string(5000, 'e'));
  for (const auto& event : seen) {
    EXPECT_EQ(event["handleId"], handle);
    if (event["kind"] == "data") {
      // Field order is part of the interface.
      EXPECT_EQ(dump_json(event).substr(0, 36), R"({"kind":"data","handleId":1,"stream")");
      EXPECT_LE(base64_decode(event["data"].get<std::string>())->size(), 8192u);
    }
  }
  EXPECT_EQ(dump_json(exit_of(seen)), R"({"kind":"exit","handleId":1,"code":3,"signal":null,"reason":"exit"})");
  // The handle is gone once the exit is sent; nothing more arrives.
  EXPECT_TRUE(wait_until([&] { return state->with_tables([](ToolTables& t) { return t.processes.empty(); }); }));
  EXPECT_EQ(write(handle, "x"), "err invalid_request: 进程不存在");
  EXPECT_EQ(kill(handle, nullptr), "ok null");
  EXPECT_EQ(end(handle), "ok null");
  EXPECT_EQ(events(1).size(), seen.size());
}

TEST_F(ToolProcessTest, TheEnvironmentIsFilteredWithThePluginIdLast) {
  ::setenv("LD_LIBRARY_PATH", "/nowhere", 1);
  ::setenv("TOOL_SECRET_OF_HOST", "leak", 1);
  const Json env{{"TOOL_MODE", "fast"}, {"LD_PRELOAD", "/tmp/evil.so"}, {"YERU_PLUGIN_ID", "other"},
                 {"NOT_ALLOWED", "x"}, {"HOME", "/plugin/home"}, {"tool_mode", "lower"}};
  // env itself as the tool: a shell would reorder the variables and add its own.
  resolve("p", "/usr/bin/env");
  spawn(2, Json::array(), env);
  const std::string dump = stream_bytes(events_until_exit(2), "stdout");
  ::unsetenv("LD_LIBRARY_PATH");
  ::unsetenv("TOOL_SECRET_OF_HOST");
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < dump.size();) {
    const std::size_t end_of_line = dump.find('\n', start);
    lines.push_back(dump.substr(start, end_of_line - start));
    start = end_of_line == std::string::npos ? dump.size() : end_of_line + 1;
  }
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "YERU_PLUGIN_ID=p");
  auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  EXPECT_TRUE(has("TOOL_MODE=fast"));
  EXPECT_TRUE(has("HOME=/plugin/home"));  // an allowed name replaces the copied value
  EXPECT_TRUE(has("PATH=" + std::string(std::getenv("PATH"))));
  for (const auto& line : lines) {
    EXPECT_FALSE(line.starts_with("LD_")) << line;
    EXPECT_FALSE(line.starts_with("NOT_ALLOWED=")) << line;
    EXPECT_FALSE(line.starts_with("TOOL_SECRET_OF_HOST=")) << line;
    EXPECT_FALSE(line.starts_with("tool_mode=")) << line;  // names compare case-sensitively
  }
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const auto& l) { return l.starts_with("YERU_PLUGIN_ID="); }), 1);
}

TEST_F(ToolProcessTest, ArgumentsFollowTheBaseArgumentsAndTheWorkingFolderIsSet) {
  use_catalog(Json::object(), {{"baseArgs", {"args", "base one"}}});
  const std::string cwd = folder.make_dir("work dir");
  Json call_args{{"pluginId", "p"}, {"toolId", "shtool"}, {"args", {"two words", "", "*", "$HOME"}},
                 {"env", Json::object()}, {"cwd", cwd}, {"onEvent", "__CHANNEL__:3"}};
  ASSERT_TRUE(harness.ok_json(&tool_spawn_command, "tool_spawn", call_args).is_number());
  EXPECT_EQ(stream_bytes(events_until_exit(3), "stdout"), "[base one]\n[two words]\n[]\n[*]\n[$HOME]\n" + cwd + "\n");
}

TEST_F(ToolProcessTest, KillEndsTheWholeGroupWithTheFirstReason) {
  // A grandchild and a process that ignores SIGTERM both end.
  const auto handle = spawn(4, {"grandchild"});
  ASSERT_TRUE(wait_until([&] { return !stream_bytes(events(4), "stdout").empty(); }));
  const pid_t grandchild = std::stoi(stream_bytes(events(4), "stdout"));
  EXPECT_EQ(kill(handle, "timeout"), "ok null");
  EXPECT_EQ(kill(handle, "output_limit"), "ok null");
  const auto seen = events_until_exit(4);
  EXPECT_EQ(dump_json(exit_of(seen)),
            R"({"kind":"exit","handleId":)" + std::to_string(handle) + R"(,"code":null,"signal":9,"reason":"timeout"})");
  EXPECT_TRUE(wait_until([&] { return testing::process_gone(grandchild); }));

  const auto stubborn = spawn(5, {"ignore-term"});
  ASSERT_TRUE(printed(5, "ready"));
  EXPECT_EQ(kill(stubborn, nullptr), "ok null");
  EXPECT_EQ(exit_of(events_until_exit(5))["reason"], "killed");
}

struct ReasonCase {
  const char* name;
  friend void PrintTo(const ReasonCase& c, std::ostream* out) { *out << c.name; }
  Json reason;
  const char* reported;
};

class KillReasonTest : public ToolProcessTest, public ::testing::WithParamInterface<ReasonCase> {};

TEST_P(KillReasonTest, IsReported) {
  const auto handle = spawn(6, {"sleep"});
  ASSERT_TRUE(printed(6, "ready"));
  EXPECT_EQ(kill(handle, GetParam().reason), "ok null");
  EXPECT_EQ(exit_of(events_until_exit(6))["reason"], GetParam().reported);
}

INSTANTIATE_TEST_SUITE_P(Reasons, KillReasonTest,
                         ::testing::Values(ReasonCase{"timeout", "timeout", "timeout"},
                                           ReasonCase{"output_limit", "output_limit", "output_limit"},
                                           // anything else, case included, is "killed"
                                           ReasonCase{"upper_case", "TIMEOUT", "killed"},
                                           ReasonCase{"empty", "", "killed"}, ReasonCase{"absent", nullptr, "killed"},
                                           ReasonCase{"null", Json(), "killed"}),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

TEST_F(ToolProcessTest, AChildLeftHoldingTheOutputIsStillEndedByAKill) {
  // The tool exits at once; its background child keeps the output pipes open, so the exit
  // message must wait, and a kill must still reach the group.
  const auto handle = spawn(7, {"orphan"});
  ASSERT_TRUE(wait_until([&] { return !stream_bytes(events(7), "stdout").empty(); }));
  const pid_t orphan = std::stoi(stream_bytes(events(7), "stdout"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto so_far = events(7);
  EXPECT_TRUE(std::none_of(so_far.begin(), so_far.end(), [](const Json& e) { return e["kind"] == "exit"; }));
  EXPECT_EQ(kill(handle, "timeout"), "ok null");
  const Json exit = exit_of(events_until_exit(7));
  EXPECT_EQ(exit["code"], 0);
  EXPECT_EQ(exit["reason"], "timeout");
  EXPECT_TRUE(wait_until([&] { return testing::process_gone(orphan); }));
}

TEST_F(ToolProcessTest, InputFarBeyondThePipeSizeIsWrittenWithoutBlockingTheCaller) {
  const auto handle = spawn(8, {"cat"});
  std::string sent;
  for (int i = 0; i < 64; ++i) {
    const std::string chunk(16 * 1024, static_cast<char>('a' + i % 26));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(write(handle, chunk), "ok null");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    sent += chunk;
  }
  EXPECT_EQ(write(handle, ""), "ok null");
  EXPECT_EQ(end(handle), "ok null");
  EXPECT_EQ(end(handle), "ok null");
  EXPECT_EQ(write(handle, "late"), "err invalid_request: stdin 已关闭");
  const auto seen = events_until_exit(8);
  EXPECT_EQ(stream_bytes(seen, "stdout"), sent);
  EXPECT_EQ(exit_of(seen)["code"], 0);
}

TEST_F(ToolProcessTest, BinaryOutputArrivesExactlyInChunksOfAtMost8192BytesWrittenAsCompactJson) {
  const auto handle = spawn(14, {"cat"});
  std::string sent(300000, '\0');
  std::uint32_t seed = 14;
  for (auto& byte : sent) {
    seed = seed * 1664525u + 1013904223u;
    byte = static_cast<char>(seed >> 24);
  }
  EXPECT_EQ(write(handle, sent), "ok null");
  EXPECT_EQ(end(handle), "ok null");
  const auto seen = events_until_exit(14);
  EXPECT_EQ(stream_bytes(seen, "stdout"), sent);
  for (const auto& message : harness.fixture.main_window->headless_webview()->state().channel_messages) {
    if (message.channel_id != 14) continue;
    const Json value = Json::parse(message.message_json);
    // What the page reads is the compact form of the value, fields in the documented order.
    EXPECT_EQ(message.message_json, dump_json(value));
    if (value["kind"] != "data") continue;
    const auto chunk = base64_decode(value["data"].get<std::string>());
    ASSERT_TRUE(chunk);
    EXPECT_GE(chunk->size(), 1u);
    EXPECT_LE(chunk->size(), 8192u);
  }
}

TEST_F(ToolProcessTest, AToolThatNeverReadsCanStillBeWrittenToAndKilled) {
  const auto handle = spawn(9, {"no-read"});
  ASSERT_TRUE(printed(9, "ready"));
  const std::string chunk(256 * 1024, 'z');
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(write(handle, chunk), "ok null");
  EXPECT_EQ(write(handle, chunk), "ok null");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  EXPECT_EQ(kill(handle, nullptr), "ok null");
  EXPECT_EQ(exit_of(events_until_exit(9))["signal"], 9);
}

TEST_F(ToolProcessTest, AWriteAfterTheToolClosedItsInputReportsTheFailure) {
  // The tool closes its standard input: the writer thread's write breaks, and the next
  // tool_write reports it.
  const auto handle = spawn(10, {"close-input"});
  ASSERT_TRUE(printed(10, "ready"));
  EXPECT_EQ(write(handle, "first"), "ok null");
  std::string answer;
  EXPECT_TRUE(wait_until([&] {
    answer = write(handle, "next");
    return answer != "ok null";
  }));
  EXPECT_TRUE(answer.starts_with("err tool_spawn_failed: 写入失败：")) << answer;
}

TEST_F(ToolProcessTest, HandlesOfAnotherPluginAreRefusedAndLeftAlone) {
  declare_and_grant("q");
  resolve("q", write_tool("q/tool"));
  const auto handle = spawn(11, {"cat"});
  EXPECT_EQ(write(handle, "x", "q"), "err tool_denied: 进程不属于该插件");
  EXPECT_EQ(end(handle, "q"), "err tool_denied: 进程不属于该插件");
  EXPECT_EQ(kill(handle, nullptr, "q"), "err tool_denied: 进程不属于该插件");
  EXPECT_EQ(write(handle, "still open\n"), "ok null");
  EXPECT_TRUE(printed(11, "still open\n"));
  // Handle ids rise across plugins.
  EXPECT_EQ(spawn(12, {"burst"}, Json::object(), "q"), handle + 1);
  EXPECT_EQ(end(handle), "ok null");
  EXPECT_EQ(exit_of(events_until_exit(11))["reason"], "exit");
}

TEST_F(ToolProcessTest, RevokeAndProgramExitKillEveryRunningTool) {
  const auto first = spawn(13, {"sleep"});
  const auto second = spawn(14, {"sleep"});
  ASSERT_TRUE(printed(13, "ready") && printed(14, "ready"));
  EXPECT_EQ(call(&tool_revoke_command, "tool_revoke", {{"pluginId", "p"}}), "ok null");
  EXPECT_EQ(exit_of(events_until_exit(13))["reason"], "killed");
  EXPECT_EQ(exit_of(events_until_exit(14))["reason"], "killed");
  EXPECT_NE(first, second);

  declare_and_grant("p");
  resolve("p", write_tool());
  spawn(15, {"sleep"});
  spawn(16, {"ignore-term"});
  ASSERT_TRUE(printed(15, "ready") && printed(16, "ready"));
  end_all_tool_processes(*state);
  EXPECT_EQ(exit_of(events_until_exit(15))["signal"], 9);
  EXPECT_EQ(exit_of(events_until_exit(16))["signal"], 9);
}

TEST_F(ToolProcessTest, BadInputIsRefusedBeforeAnythingStarts) {
  const std::string nul_arg("a\0b", 3);
  struct Case {
    const char* name;
    Json args;
    std::string answer;
  };
  auto with = [](Json changes) {
    Json args{{"pluginId", "p"}, {"toolId", "shtool"}, {"args", {"sleep"}}, {"env", Json::object()},
              {"onEvent", "__CHANNEL__:17"}};
    for (auto& [key, value] : changes.items()) args[key] = value;
    return args;
  };
  const std::vector<Case> cases{
      {"unknown tool", with({{"toolId", "nope"}}), "err tool_not_declared: nope"},
      {"not declared", with({{"pluginId", "r"}}), "err tool_not_declared: shtool"},
      {"NUL in an argument", with({{"args", {nul_arg}}}), "err invalid_request: args 含有 NUL 字符"},
      {"NUL in an env value", with({{"env", {{"TOOL_MODE", nul_arg}}}}), "err invalid_request: env 含有 NUL 字符"},
      {"= in an env name", with({{"env", {{"A=B", "x"}}}}), "err invalid_request: env 名称无效"},
      {"empty env name", with({{"env", {{"", "x"}}}}), "err invalid_request: env 名称无效"},
      {"cwd missing", with({{"cwd", folder / "nowhere"}}), "err invalid_request: cwd 不存在"},
      {"cwd a file", with({{"cwd", write_tool("plain")}}), "err invalid_request: cwd 不存在"},
      {"cwd with NUL", with({{"cwd", std::string("/tmp\0x", 6)}}), "err invalid_request: cwd 不存在"},
  };
  for (const auto& c : cases) EXPECT_EQ(spawn_answer(c.args), c.answer) << c.name;
  // Missing env is the framework's argument error; an empty object is fine.
  Json no_env = with({});
  no_env.erase("env");
  EXPECT_TRUE(spawn_answer(no_env).starts_with("err invalid argument `env`")) << spawn_answer(no_env);
  EXPECT_EQ(state->with_tables([](ToolTables& t) { return t.next_handle; }), 0u);
  EXPECT_TRUE(events(17).empty());
}

TEST_F(ToolProcessTest, SpawnNeedsAResolvedToolThatStillExists) {
  declare_and_grant("q");
  EXPECT_EQ(spawn_answer({{"pluginId", "q"}, {"toolId", "shtool"}, {"args", Json::array()}, {"env", Json::object()},
                          {"onEvent", "__CHANNEL__:18"}}),
            "err tool_unavailable: 还没有调用 get(shtool)");
  resolve("q", (folder / "gone"));
  EXPECT_EQ(spawn_answer({{"pluginId", "q"}, {"toolId", "shtool"}, {"args", Json::array()}, {"env", Json::object()},
                          {"onEvent", "__CHANNEL__:18"}}),
            "err tool_unavailable: shtool 的可执行文件不见了，请重新 get()");
  EXPECT_EQ(call(&tool_grant_command, "tool_grant", {{"pluginId", "q"}, {"tools", Json::array()}}), "ok null");
  EXPECT_EQ(spawn_answer({{"pluginId", "q"}, {"toolId", "shtool"}, {"args", Json::array()}, {"env", Json::object()},
                          {"onEvent", "__CHANNEL__:18"}}),
            "err tool_denied: shtool");
  // A revoked catalog entry resolved before still starts.
  use_catalog(Json::object(), Json::object(), Json::array({"shtool@1.0.0"}));
  const auto handle = spawn(19, {"cat"});
  EXPECT_NE(handle, 0u);
  EXPECT_EQ(write(999, "x"), "err invalid_request: 进程不存在");
  for (const char* data : {"not base64!", "YQ", "YR=="}) {  // not padded, not canonical
    EXPECT_EQ(call(&tool_write_command, "tool_write", {{"pluginId", "p"}, {"handleId", handle}, {"data", data}}),
              "err invalid_request: base64 无效")
        << data;
  }
}

}  // namespace
}  // namespace yeru::tool_runtime
