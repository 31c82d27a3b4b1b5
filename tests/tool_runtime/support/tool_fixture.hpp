#pragma once
// What the tool command tests share: a temporary home, an application on the in-memory
// desktop with a ToolRuntime whose client reaches a local HTTPS server as "tools.test" (and
// finds a cloud metadata address behind "metadata.test"), a
// catalog of the test's own made current (and counted as this run's), small shell-script
// tools, and the ToolEvent messages of the calls' channels.

#include "core/ascii.hpp"
#include "core/crypto.hpp"
#include "framework/headless/headless_webview.hpp"
#include "support/command_harness.hpp"
#include "support/https_server.hpp"
#include "support/temp_folder.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"
#include "tool_runtime/catalog.hpp"
#include "tool_runtime/policy_commands.hpp"
#include "tool_runtime/tool_runtime_state.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace yeru::tool_runtime::testing {

using yeru::testing::CommandHarness;
using yeru::testing::wait_until;

// The modes of the test tool: its first argument after the catalog's base arguments. A tool
// may run in a PID namespace of its own, where $$ and $! are numbers only the namespace knows:
// a process tells its id as the program sees it by reading /proc/self/stat in the shell itself
// ("read" is a built-in, so /proc/self is that shell).
inline constexpr const char* tool_script = R"sh(#!/bin/sh
own_id='read p _ < /proc/self/stat; echo "$p"'
mode="$1"
shift
case "$mode" in
  burst)
    head -c 20000 /dev/zero | tr '\0' 'o'
    head -c 5000 /dev/zero | tr '\0' 'e' >&2
    exit 3 ;;
  args) for a in "$@"; do printf '[%s]\n' "$a"; done; pwd ;;
  cat) exec cat ;;
  grandchild) sh -c "$own_id; exec sleep 300" & exec sleep 300 ;;
  orphan) sh -c "$own_id; exec sleep 300" & exit 0 ;;
  daemon) setsid sh -c "$own_id; exec sleep 300" & exec sleep 300 ;;
  daemon-exit) setsid sh -c "$own_id; exec sleep 300" & exit 0 ;;
  new-group) perl -e 'setpgrp(0, 0); open(S, "/proc/self/stat"); ($p) = split(/ /, <S>); print "$p\n"; exec "sleep", "300"' & exec sleep 300 ;;
  quiet-daemon) setsid sh -c "$own_id; exec sleep 300 </dev/null >/dev/null 2>&1" & exit 0 ;;
  ignore-term) trap '' TERM; echo ready; while :; do sleep 1; done ;;
  sleep) echo ready; exec sleep 300 ;;
  no-read) echo ready; exec sleep 300 ;;
  close-input) exec 0<&-; echo ready; exec sleep 300 ;;
  version) echo "test-tool v1.4.2 (build 77)" ;;
  # The tool turns on its supervisor ($1: kill or stop; $2: keep or close its streams; $3: a
  # folder) once $3/go exists, then starts a daemon in a session of its own and a child of
  # its own. Each process writes its id to $3/pids first.
  attack)
    [ "$2" = close ] && exec </dev/null >/dev/null 2>/dev/null
    while [ ! -e "$3/go" ]; do sleep 0.01; done
    if [ "$1" = kill ]; then kill -KILL $PPID; else kill -STOP $PPID; fi
    eval "$own_id" >> "$3/pids"
    setsid sh -c "$own_id >> \"\$0/pids\"; exec sleep 400" "$3" &
    sh -c "$own_id >> \"\$0/pids\"; exec sleep 400" "$3" ;;
  # A daemon in a session of its own that keeps the output; after $1 seconds the tool kills
  # its supervisor and exits, so the daemon's parent is gone.
  escape)
    setsid sh -c "$own_id; exec sleep 400" &
    sleep "$1"; kill -KILL $PPID; exit 0 ;;
  # The tool traces its parent (the supervisor), says whether it could, and stays.
  trace-parent)
    exec /usr/bin/python3 -c 'import ctypes, os, time
attached = ctypes.CDLL(None, use_errno=True).ptrace(16, os.getppid(), 0, 0) == 0
print("attached" if attached else "refused", flush=True)
time.sleep(400)' ;;
esac
)sh";

class ToolFixture {
 public:
  ToolFixture() : m_saved_path(std::getenv("PATH") ? std::getenv("PATH") : "") {
    state = std::make_shared<ToolRuntime>(environment());
    EXPECT_TRUE(harness.fixture.app.manage(state).ok());
    state->with_tables([](ToolTables& tables) { tables.catalog_loaded = true; });
  }
  ~ToolFixture() {
    // Nothing a test started outlives it.
    std::vector<std::shared_ptr<ToolProcess>> running;
    state->with_tables([&](ToolTables& tables) {
      for (auto& [handle, process] : tables.processes) running.push_back(process);
    });
    for (auto& process : running) process->terminate("killed");
    wait_until([&] { return state->with_tables([](ToolTables& t) { return t.processes.empty(); }); });
    install_catalog(*parse_catalog(builtin_catalog_text()));
    ::setenv("PATH", m_saved_path.c_str(), 1);
  }

  ToolEnvironment environment() {
    auto network = std::make_shared<net::TestNetwork>();
    network->ca_pem = server.ca_pem();
    network->hosts["tools.test"] = net::PinnedHost{boost::asio::ip::make_address_v4(server.address()), server.port()};
    // A name that leads to a cloud metadata service (nothing listens there).
    network->hosts["metadata.test"] = net::PinnedHost{boost::asio::ip::make_address_v4("127.0.0.9"), std::nullopt};
    network->metadata_addresses = {boost::asio::ip::make_address("127.0.0.9")};
    return ToolEnvironment{
        .client = net::HttpClient::create(
            {.completions = harness.fixture.app.runtime().io_context().get_executor(), .test_network = network}),
        .download_host = "tools.test",
        .catalog_public_key = {},
        .now_unix_secs = [] { return std::uint64_t{1'800'000'000}; },
        .log = [this](const std::string& line) {
          std::lock_guard lock(log_mutex);
          log_lines.push_back(line);
        },
    };
  }

  // A catalog with one tool "shtool" whose linux artefact is https://tools.test/a.tar.gz;
  // the overrides replace or add fields of the tool entry and of its artefact.
  static std::string catalog_text(const Json& tool_overrides, const Json& platform_overrides,
                                  const Json& revoked = Json::array()) {
    Json platform{{"url", "https://tools.test/a.tar.gz"}, {"sha256", std::string(64, '0')}, {"size", 1},
                  {"archive", "tar.gz"}, {"entry", "bin/tool"}};
    for (const auto& [key, value] : platform_overrides.items()) platform[key] = value;
    Json tool{{"id", "shtool"}, {"name", "Shell tool"}, {"version", "1.0.0"}, {"license", "MIT"}, {"risk", "execute"},
              {"resolve", "bundled"}};
    for (const auto& [key, value] : tool_overrides.items()) tool[key] = value;
    tool["platforms"] = Json{{std::string(platform_key()), platform}};
    return dump_json(Json{{"schemaVersion", 1}, {"updatedAt", "2026-12-06T00:00:00Z"}, {"revoked", revoked},
                          {"tools", Json::array({tool})}});
  }
  void use_catalog(const Json& tool_overrides, const Json& platform_overrides, const Json& revoked = Json::array()) {
    auto catalog = parse_catalog(catalog_text(tool_overrides, platform_overrides, revoked));
    ASSERT_TRUE(catalog) << catalog.error();
    install_catalog(std::move(catalog).value());
  }

  std::string call(CommandHarness::Handler handler, const char* name, Json args) {
    return harness.call(handler, name, std::move(args));
  }
  void declare_and_grant(const std::string& plugin, const std::string& tool = "shtool") {
    EXPECT_EQ(call(&tool_declare_command, "tool_declare", {{"pluginId", plugin}, {"tools", {tool}}}), "ok null");
    EXPECT_EQ(call(&tool_grant_command, "tool_grant", {{"pluginId", plugin}, {"tools", {tool}}}), "ok null");
  }

  // Writes the test tool into the temporary folder and enters it as resolved for the plugin.
  std::string write_tool(const std::string& name = "bin/tool") {
    const std::string path = folder.write(name, tool_script);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  }
  void resolve(const std::string& plugin, const std::string& executable) {
    state->with_tables([&](ToolTables& tables) {
      tables.resolved[tool_key(plugin, "shtool")] = ResolvedTool{executable, "1.0.0", plugin};
    });
  }

  // The messages of one channel so far, parsed.
  std::vector<Json> events(std::uint32_t channel) {
    std::vector<Json> out;
    for (const auto& message : harness.fixture.main_window->headless_webview()->state().channel_messages) {
      if (message.channel_id == channel) out.push_back(Json::parse(message.message_json));
    }
    return out;
  }
  // Waits for the channel's exit message; the messages up to and including it.
  std::vector<Json> events_until_exit(std::uint32_t channel, std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    std::vector<Json> seen;
    const bool ended = wait_until(
        [&] {
          seen = events(channel);
          return !seen.empty() && seen.back()["kind"] == "exit";
        },
        deadline);
    EXPECT_TRUE(ended) << "no exit message on channel " << channel;
    return seen;
  }
  // The bytes of one stream, joined in order; fails the test on a gap in the sequence.
  static std::string stream_bytes(const std::vector<Json>& events, const std::string& stream) {
    std::string bytes;
    std::uint64_t next = 0;
    for (const auto& event : events) {
      if (event["kind"] != "data" || event["stream"] != stream) continue;
      EXPECT_EQ(event["sequence"].get<std::uint64_t>(), next++);
      auto decoded = base64_decode(event["data"].get<std::string>());
      EXPECT_TRUE(decoded);
      if (decoded) bytes.append(decoded->begin(), decoded->end());
    }
    return bytes;
  }

  std::vector<std::string> logs() {
    std::lock_guard lock(log_mutex);
    return log_lines;
  }

  std::string m_saved_path;  // tests may change PATH for the system probe
  yeru::testing::TempHome home;
  yeru::testing::TempFolder folder;
  yeru::testing::HttpsServer server{{.address = "127.0.0.3", .dns_names = {"tools.test"}}};
  yeru::testing::CommandHarness harness;
  std::shared_ptr<ToolRuntime> state;
  std::mutex log_mutex;
  std::vector<std::string> log_lines;
};

// Whether no process of that id exists any more, not even as a zombie.
inline bool process_reaped(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// The children of this process that have ended and are not reaped.
inline std::vector<pid_t> zombie_children() {
  std::vector<pid_t> zombies;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 4 >= line.size()) continue;
    std::istringstream fields(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    fields >> state >> parent;
    if (state == 'Z' && parent == ::getpid()) zombies.push_back(std::stoi(name));
  }
  return zombies;
}

// The parent of a process, or -1.
inline pid_t parent_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  if (close == std::string::npos || close + 4 >= line.size()) return -1;
  std::istringstream fields(line.substr(close + 2));
  char state = 0;
  pid_t parent = -1;
  fields >> state >> parent;
  return parent;
}

// Whether the process is gone (or a zombie nobody reaps yet).
inline bool process_gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

}  // namespace yeru::tool_runtime::testing
