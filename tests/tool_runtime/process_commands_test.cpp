#include "tool_runtime/process_commands.hpp"

#include "support/child_process.hpp"
#include "tool_runtime/support/tool_calls.hpp"
#include "tool_runtime/tool_process.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <thread>
#include <tuple>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace yeru::tool_runtime {
namespace {

using yeru::testing::wait_until;

class ToolProcessTest : public ::testing::Test, public testing::ToolCalls {};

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

struct DetachedCase {
  const char* mode;
  friend void PrintTo(const DetachedCase& c, std::ostream* out) { *out << c.mode; }
  std::optional<int> code;  // the tool's own exit, before the kill
};

class DetachedDescendantTest : public ToolProcessTest,
                               public ::testing::WithParamInterface<std::tuple<DetachedCase, testing::Containment>> {
 protected:
  const DetachedCase& row() const { return std::get<0>(GetParam()); }
  testing::ContainmentScope m_path{std::get<1>(GetParam())};
};

// A process that left the tool's group or session is still part of the tool: the kill ends
// it, the exit message comes once, and nothing is left unreaped.
TEST_P(DetachedDescendantTest, EndsWithTheKill) {
  const auto handle = spawn(20, {row().mode});
  ASSERT_TRUE(printed(20, "\n"));
  const pid_t detached = std::stoi(stream_bytes(events(20), "stdout"));
  EXPECT_EQ(kill(handle, "timeout"), "ok null");
  // The handle may still be known until the exit message goes, but takes no more input; once
  // unknown, tool_end answers null as for any unknown handle.
  const std::string written = write(handle, "x");
  EXPECT_TRUE(written == "err invalid_request: 进程已结束" || written == "err invalid_request: 进程不存在") << written;
  const std::string ended = end(handle);
  EXPECT_TRUE(ended == "err invalid_request: 进程已结束" || ended == "ok null") << ended;
  const auto seen = events_until_exit(20, std::chrono::seconds(10));
  EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const Json& e) { return e["kind"] == "exit"; }), 1);
  EXPECT_EQ(exit_of(seen)["reason"], "timeout");
  if (row().code) {
    EXPECT_EQ(exit_of(seen)["code"], *row().code);
  }
  EXPECT_TRUE(wait_until([&] { return testing::process_reaped(detached); })) << detached;
  EXPECT_TRUE(wait_until([&] { return state->with_tables([](ToolTables& t) { return t.processes.empty(); }); }));
  EXPECT_EQ(testing::zombie_children(), std::vector<pid_t>{});
  EXPECT_EQ(write(handle, "x"), "err invalid_request: 进程不存在");
  EXPECT_EQ(kill(handle, nullptr), "ok null");
  EXPECT_EQ(events(20).size(), seen.size());
}

INSTANTIATE_TEST_SUITE_P(Descendants, DetachedDescendantTest,
                         ::testing::Combine(::testing::Values(
                                                // a daemon in a session of its own while the tool runs on
                                                DetachedCase{"daemon", std::nullopt},
                                                // the tool has exited; its daemon keeps the output open
                                                DetachedCase{"daemon-exit", 0},
                                                // a grandchild that moved to a process group of its own
                                                DetachedCase{"new-group", std::nullopt}),
                                            ::testing::Values(testing::Containment::namespaces,
                                                              testing::Containment::tracking)),
                         [](const auto& param_info) {
                           std::string name = std::get<0>(param_info.param).mode;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name + "_" + testing::containment_name(std::get<1>(param_info.param));
                         });

// A tool that kills or stops its own supervisor, then leaves a daemon and a child running,
// is still ended by every way of ending it: the exit message comes once, every process it
// started is gone (reaped, not left a zombie) and the record leaves the table.
struct AttackCase {
  const char* name;
  friend void PrintTo(const AttackCase& c, std::ostream* out) { *out << c.name; }
  const char* action;   // kill: the supervisor is killed; stop: it is stopped
  const char* streams;  // keep: the tool keeps its output open; close: it closes its streams
  const char* end;      // tool_kill, tool_revoke or exit (end_all_tool_processes)
};

// Both ways of holding the tree: in a PID namespace the supervisor shrugs the attack off; in
// the fallback the program ends what the supervisor can no longer end.
class SupervisorAttackTest : public ToolProcessTest,
                             public ::testing::WithParamInterface<std::tuple<AttackCase, testing::Containment>> {
 protected:
  std::vector<pid_t> recorded_pids() {
    std::ifstream in(folder.path() / "pids");
    std::vector<pid_t> pids;
    for (pid_t pid = 0; in >> pid;) pids.push_back(pid);
    return pids;
  }
};

TEST_P(SupervisorAttackTest, EndsEveryProcessOfTheTool) {
  const AttackCase& row = std::get<0>(GetParam());
  const testing::ContainmentScope path(std::get<1>(GetParam()));
  const auto handle = spawn(40, {"attack", row.action, row.streams, folder.text()});
  ASSERT_NE(handle, 0U);
  folder.write("go", "");
  // The tool has started its three processes (a killed supervisor may have the program end
  // them first, which is as good).
  wait_until([&] { return recorded_pids().size() == 3; }, std::chrono::seconds(3));
  if (std::string(row.end) == "tool_kill") {
    EXPECT_EQ(kill(handle, nullptr), "ok null");
  } else if (std::string(row.end) == "tool_revoke") {
    EXPECT_EQ(call(&tool_revoke_command, "tool_revoke", {{"pluginId", "p"}}), "ok null");
  } else {
    end_all_tool_processes(*state);
  }
  const auto pids = recorded_pids();
  for (const pid_t pid : pids) {
    const bool gone = wait_until([&] { return testing::process_reaped(pid); }, std::chrono::seconds(5));
    EXPECT_TRUE(gone) << "process " << pid << " of the tool is still there";
    if (!gone) ::kill(pid, SIGKILL);
  }
  const auto seen = events_until_exit(40, std::chrono::seconds(5));
  EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const Json& e) { return e["kind"] == "exit"; }), 1);
  EXPECT_TRUE(wait_until([&] { return state->with_tables([](ToolTables& t) { return t.processes.empty(); }); },
                         std::chrono::seconds(5)));
  EXPECT_EQ(testing::zombie_children(), std::vector<pid_t>{});
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(events(40).size(), seen.size()) << "a message after the exit message";
}

INSTANTIATE_TEST_SUITE_P(
    Attacks, SupervisorAttackTest,
    ::testing::Combine(::testing::Values(
        // the supervisor is killed; the tool keeps its output open
        AttackCase{"kill_tool_kill", "kill", "keep", "tool_kill"},
        AttackCase{"kill_tool_revoke", "kill", "keep", "tool_revoke"},
        AttackCase{"kill_exit", "kill", "keep", "exit"},
        // the supervisor is killed; the tool closes its streams
        AttackCase{"kill_closed_tool_kill", "kill", "close", "tool_kill"},
        AttackCase{"kill_closed_exit", "kill", "close", "exit"},
        // the supervisor is stopped and answers nothing
        AttackCase{"stop_tool_kill", "stop", "keep", "tool_kill"},
        AttackCase{"stop_tool_revoke", "stop", "keep", "tool_revoke"},
        AttackCase{"stop_exit", "stop", "keep", "exit"},
        AttackCase{"stop_closed_tool_kill", "stop", "close", "tool_kill"}),
                       ::testing::Values(testing::Containment::namespaces, testing::Containment::tracking)),
    [](const auto& param_info) {
      return std::string(std::get<0>(param_info.param).name) + "_" + testing::containment_name(std::get<1>(param_info.param));
    });

// A tool that turns on its supervisor at once, before its start can have been reported: the
// spawn answers a handle or fails, and either way nothing of the tool is left.
TEST_F(ToolProcessTest, AToolThatTurnsOnItsSupervisorAtOnceLeavesNothing) {
  for (const char* action : {"kill", "stop"}) {
    SCOPED_TRACE(action);
    yeru::testing::TempFolder pids_folder;
    pids_folder.write("go", "");
    Json call_args{{"pluginId", "p"}, {"toolId", "shtool"}, {"args", {"attack", action, "keep", pids_folder.text()}},
                   {"env", Json::object()}, {"onEvent", "__CHANNEL__:42"}};
    const std::string answer = spawn_answer(std::move(call_args));
    if (answer.starts_with("ok ")) {
      EXPECT_EQ(kill(std::stoull(answer.substr(3)), nullptr), "ok null");
    } else {
      EXPECT_TRUE(answer.find("the supervisor did not start the tool") != std::string::npos) << answer;
    }
    std::ifstream in(pids_folder.path() / "pids");
    for (pid_t pid = 0; in >> pid;) {
      EXPECT_TRUE(wait_until([&] { return testing::process_reaped(pid); }, std::chrono::seconds(5))) << pid;
    }
    EXPECT_TRUE(wait_until([&] { return state->with_tables([](ToolTables& t) { return t.processes.empty(); }); }));
    EXPECT_EQ(testing::zombie_children(), std::vector<pid_t>{});
  }
}

// tool_kill answers once the tool's processes are gone, not when the kill was asked for.
TEST_F(ToolProcessTest, KillAnswersOnceTheToolsProcessesAreGone) {
  const auto handle = spawn(41, {"attack", "stop", "keep", folder.text()});
  folder.write("go", "");
  ASSERT_TRUE(wait_until([&] {
    std::ifstream in(folder.path() / "pids");
    return std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n') == 3;
  }));
  std::ifstream in(folder.path() / "pids");
  std::vector<pid_t> pids;
  for (pid_t pid = 0; in >> pid;) pids.push_back(pid);
  EXPECT_EQ(kill(handle, nullptr), "ok null");
  for (const pid_t pid : pids) EXPECT_TRUE(testing::process_reaped(pid)) << pid;
}

TEST_F(ToolProcessTest, AToolThatHasEndedTakesNoMoreInput) {
  // The tool exits at once; its daemon keeps the output open, so the handle stays known.
  const auto handle = spawn(21, {"daemon-exit"});
  ASSERT_TRUE(printed(21, "\n"));
  EXPECT_TRUE(wait_until([&] { return write(handle, "x") == "err invalid_request: 进程已结束"; }));
  EXPECT_EQ(end(handle), "err invalid_request: 进程已结束");
  EXPECT_EQ(kill(handle, nullptr), "ok null");
  EXPECT_EQ(exit_of(events_until_exit(21))["code"], 0);
}

TEST_F(ToolProcessTest, InputWaitingForAToolIsBounded) {
  // 300 writes of 1 MiB to a tool that never reads: a few are taken, the rest refused at once.
  const auto handle = spawn(22, {"no-read"});
  ASSERT_TRUE(printed(22, "ready"));
  const std::string mebibyte(1024 * 1024, 'm');
  int taken = 0;
  std::string refusal;
  for (int i = 0; i < 300; ++i) {
    const std::string answer = write(handle, mebibyte);
    if (answer == "ok null") {
      ++taken;
    } else if (refusal.empty()) {
      refusal = answer;
    }
  }
  EXPECT_GE(taken, 4);
  EXPECT_LE(taken, 6);
  EXPECT_TRUE(refusal.starts_with("err tool_spawn_failed: 写入失败：")) << refusal;
  EXPECT_NE(refusal.find("4 MiB"), std::string::npos) << refusal;
  EXPECT_EQ(kill(handle, nullptr), "ok null");
  EXPECT_EQ(exit_of(events_until_exit(22))["signal"], 9);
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

TEST_F(ToolProcessTest, RevokeAndProgramExitEndWhatToolsLeftRunning) {
  // Two tools that exit at once: one daemon keeps their output open, the other closed it, so
  // that tool's exit message has gone already.
  auto start_both = [&](std::uint32_t holding, std::uint32_t quiet) {
    spawn(holding, {"daemon-exit"});
    spawn(quiet, {"quiet-daemon"});
    EXPECT_TRUE(printed(holding, "\n") && printed(quiet, "\n"));
    EXPECT_EQ(exit_of(events_until_exit(quiet)), (Json{{"kind", "exit"}, {"handleId", exit_of(events(quiet))["handleId"]},
                                                       {"code", 0}, {"signal", nullptr}, {"reason", "exit"}}));
    return std::pair(std::stoi(stream_bytes(events(holding), "stdout")), std::stoi(stream_bytes(events(quiet), "stdout")));
  };
  const auto [holding, quiet] = start_both(23, 24);
  EXPECT_FALSE(testing::process_reaped(quiet));
  EXPECT_EQ(call(&tool_revoke_command, "tool_revoke", {{"pluginId", "p"}}), "ok null");
  EXPECT_EQ(exit_of(events_until_exit(23))["reason"], "killed");
  EXPECT_TRUE(wait_until([&] { return testing::process_reaped(holding) && testing::process_reaped(quiet); }));

  declare_and_grant("p");
  resolve("p", write_tool());
  const auto [holding_again, quiet_again] = start_both(25, 26);
  end_all_tool_processes(*state);
  EXPECT_EQ(exit_of(events_until_exit(25))["reason"], "killed");
  EXPECT_TRUE(wait_until([&] { return testing::process_reaped(holding_again) && testing::process_reaped(quiet_again); }));
  EXPECT_TRUE(wait_until([&] { return state->with_tables([](ToolTables& t) { return t.processes.empty(); }); }));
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
