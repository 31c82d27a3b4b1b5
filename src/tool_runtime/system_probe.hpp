#pragma once
// Finding a tool already installed on the system: each of the entry's system names in each
// absolute folder of PATH, asked for its version (bounded to 5 s, output capped) and then
// smoke-tested, the first candidate that passes wins.

#include "tool_runtime/catalog.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yeru::tool_runtime {

struct SystemInstall {
  std::string version;
  std::filesystem::path path;  // as built from the PATH folder, not made canonical
};

struct ProbeLimits {
  std::chrono::milliseconds version_query{5'000};
  std::size_t version_output_cap = 64 * 1024;
  std::chrono::milliseconds smoke_test{5'000};
};

// Any thread; blocks while candidates run (a little over 5 s per candidate at most for each
// of the two runs).
std::optional<SystemInstall> probe_system_tool(const ToolEntry& tool, const ProbeLimits& limits = {});

// The candidates of one name for a PATH value: folder + name for each absolute folder; empty
// and relative folders are skipped, and a name holding "/" gives none.
std::vector<std::filesystem::path> system_candidates(std::string_view name, std::string_view path_variable);

// The first run of two or more "."-separated numbers in the output, cut to three parts.
std::optional<std::string> extract_version(std::string_view output);

// Whether `found` is at least `minimum`, both read as major.minor.patch.
bool version_at_least(std::string_view found, std::string_view minimum);

// "tool_unavailable: 系统 Neovim 不可用（版本需 ≥ {}），请改用下载版" with the minimum, or "0".
std::string system_tool_error(const std::optional<std::string>& min_version);

}  // namespace yeru::tool_runtime
