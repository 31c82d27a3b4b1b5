#pragma once
// ToolRuntime, the managed state of the plugin tools: which tools each plugin declared, which
// the user granted and which source the user chose, what tool_get resolved, the running tool
// processes and whether this run's catalog is settled. One lock guards all of it; it is held
// only for table work, never across the catalog, the disk, the network or a process.
// Nothing of it is stored: every run begins with no plugin declared, granted or chosen.

#include "net/http_client.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace yeru::tool_runtime {

struct ToolPolicy {
  std::vector<std::string> declared;  // as received: duplicates and unknown ids kept
  std::vector<std::string> granted;
  std::map<std::string, std::string> choices;  // tool key -> "system" or "bundled"
};

struct ResolvedTool {
  std::filesystem::path executable;
  std::string version;
  std::string plugin_id;
};

struct RunningProcess;  // tool_process.hpp

// A running tool process as the table knows it. The process code fills in how to end it;
// `terminate` asks for the end of the whole process tree with a reason (the first reason
// given wins) and returns once it is on its way.
struct ToolProcess {
  std::string plugin_id;
  std::function<void(std::string_view reason)> terminate;
  std::shared_ptr<RunningProcess> running = {};  // its standard input and its end
};

struct ToolTables {
  std::map<std::string, ToolPolicy> policies;   // by plugin id
  std::map<std::string, ResolvedTool> resolved;  // by tool key
  std::map<std::uint64_t, std::shared_ptr<ToolProcess>> processes;  // by handle id
  std::uint64_t next_handle = 0;  // the last handle given out; the first process gets 1
  bool catalog_loaded = false;
  // A load of this run's catalog is under way; later callers wait for it instead of
  // starting a second one (catalog_loading.cpp).
  bool catalog_loading = false;
  std::vector<std::function<void()>> catalog_waiters;
  // Tool downloads under way, by tool version and platform entry: callers that arrive
  // meanwhile wait for that download's outcome instead of starting another
  // (artefact_download.cpp).
  std::map<std::string, std::vector<std::function<void(Status)>>> downloads;
};

// What the catalog loader and the downloads take from their surroundings. The program uses
// the build settings and the shared client; tests and the command driver give a client on
// a test network and their own key.
struct ToolEnvironment {
  std::shared_ptr<net::HttpClient> client = {};
  std::string download_host = {};       // host of the catalog
  std::string catalog_public_key = {};  // minisign public-key text (56 base64 characters)
  std::function<std::uint64_t()> now_unix_secs = {};
  // Receives each diagnostics line (without its line break); the program writes to stderr.
  std::function<void(const std::string& line)> log = {};
  // Tool downloads: the most bytes an artefact may have and the time each request may take.
  std::uint64_t download_limit_bytes = 80ull * 1024 * 1024;
  std::chrono::milliseconds download_timeout{600'000};
};

// The tool key of a plugin's tool: "{plugin id}::{tool id}".
std::string tool_key(std::string_view plugin_id, std::string_view tool_id);

class ToolRuntime {
 public:
  explicit ToolRuntime(ToolEnvironment environment);

  // Any thread. Runs `work` on the tables under the lock; `work` must not block.
  template <class Work>
  decltype(auto) with_tables(Work&& work) {
    std::lock_guard lock(m_mutex);
    return work(m_tables);
  }

  // Any thread.
  ToolEnvironment environment() const;
  void set_environment(ToolEnvironment environment);

 private:
  mutable std::mutex m_mutex;
  ToolTables m_tables;
  ToolEnvironment m_environment;
};

// The environment of the program: the build's download host and catalog key, the clock.
ToolEnvironment default_tool_environment(std::shared_ptr<net::HttpClient> client);

}  // namespace yeru::tool_runtime
