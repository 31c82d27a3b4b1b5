/*
 * Picks an installed program by running it. The probe builds candidate paths from PATH, drops
 * those that are no regular file, asks each remaining one for its version, compares that with the
 * entry's minimum and then starts it once more as a trial. Each step runs only if the one before
 * it passed, so a copy that is too old never gets the trial run. The text helpers hand out views
 * into their input, which must outlive them.
 */
#include "tool_runtime/system_probe.hpp"

#include "core/ascii.hpp"
#include "core/text_format.hpp"
#include "platform/process_spawner.hpp"
#include "tool_runtime/detail/bounded_run.hpp"
#include "tool_runtime/detail/file_checks.hpp"

#include <sys/stat.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>

namespace yeru::tool_runtime {

namespace {

using detail::names_regular_file;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Keeps empty parts and returns at least one part: "a::b" gives "a", "" and "b", and an empty text
// gives one empty part.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// A part that is missing, empty, not a number or too large counts as 0.
std::uint64_t version_part(const std::vector<std::string_view>& parts, std::size_t index) {
  if (index >= parts.size()) return 0;
  std::string_view part = parts[index];
  // from_chars takes no plus sign, so one is removed first.
  if (part.starts_with('+')) part.remove_prefix(1);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  // The whole part must be digits: "2-rc" stops at the "-" and counts as 0, not as 2.
  if (part.empty() || error != std::errc() || end != part.data() + part.size()) return 0;
  return value;
}

std::array<std::uint64_t, 3> version_triple(std::string_view version) {
  const auto parts = split(version, '.');
  return {version_part(parts, 0), version_part(parts, 1), version_part(parts, 2)};
}

std::optional<std::string> query_version(const std::filesystem::path& candidate, const ProbeLimits& limits) {
  platform::SpawnRequest request{.program = candidate, .arguments = {"--version"},
                                 .environment = platform::host_environment()};
  const auto run = detail::run_bounded(std::move(request), limits.version_query, limits.version_output_cap);
  // Only the time limit is checked here; the exit code plays no part, since the output must still
  // yield a version.
  if (!run.ended_in_time) return std::nullopt;
  return extract_version(run.output);
}

// Starts the candidate without a user interface or the user's configuration and has it quit at
// once. It must end by itself in time and with code 0.
bool passes_smoke_test(const std::filesystem::path& candidate, const ProbeLimits& limits) {
  platform::SpawnRequest request{.program = candidate,
                                 .arguments = {"--embed", "--headless", "-u", "NONE", "--cmd", "qa!"},
                                 .environment = platform::host_environment()};
  const auto run = detail::run_bounded(std::move(request), limits.smoke_test, 0);
  return run.ended_in_time && run.exit_code == 0;
}

}  // namespace

std::vector<std::filesystem::path> system_candidates(std::string_view name, std::string_view path_variable) {
  std::vector<std::filesystem::path> candidates;
  if (name.empty() || name.find('/') != std::string_view::npos) return candidates;
  for (const auto folder : split(path_variable, ':')) {
    // An empty or relative entry would search the working folder, which anyone may fill.
    if (!folder.starts_with('/')) continue;
    candidates.push_back(std::filesystem::path(folder) / name);
  }
  return candidates;
}

std::optional<std::string> extract_version(std::string_view output) {
  for (std::size_t at = 0; at < output.size(); ++at) {
    if (!is_digit(output[at])) continue;
    std::size_t end = at;
    while (end < output.size() && (is_digit(output[end]) || output[end] == '.')) ++end;
    const auto parts = split(output.substr(at, end - at), '.');
    // A lone number is passed over, and the search goes on at the next character: "build 7,
    // v0.10.2-dev" skips 7 and yields "0.10.2".
    if (parts.size() < 2) continue;
    std::string version(parts[0]);
    for (std::size_t i = 1; i < std::min<std::size_t>(parts.size(), 3); ++i) {
      version += '.';
      version += parts[i];
    }
    return version;
  }
  return std::nullopt;
}

bool version_at_least(std::string_view found, std::string_view minimum) {
  // Arrays compare part by part as numbers, so 0.10.0 is at least 0.9.5, which a text comparison
  // would deny.
  return version_triple(found) >= version_triple(minimum);
}

std::string system_tool_error(const std::optional<std::string>& min_version) {
  return format_text("tool_unavailable: 系统 Neovim 不可用（版本需 ≥ {}），请改用下载版", min_version.value_or("0"));
}

std::optional<SystemInstall> probe_system_tool(const ToolEntry& tool, const ProbeLimits& limits) {
  // Without a minimum, every version that could be read passes.
  const std::string minimum = tool.min_version.value_or("0.0.0");
  const char* path_variable = std::getenv("PATH");
  if (path_variable == nullptr) return std::nullopt;
  // Names form the outer loop: an earlier name found in the last PATH folder wins over a later
  // name in the first.
  for (const auto& name : tool.system_names) {
    for (const auto& candidate : system_candidates(name, path_variable)) {
      if (!names_regular_file(candidate)) continue;
      auto version = query_version(candidate, limits);
      if (!version || !version_at_least(*version, minimum)) continue;
      if (!passes_smoke_test(candidate, limits)) continue;
      return SystemInstall{std::move(*version), candidate};
    }
  }
  return std::nullopt;
}

}  // namespace yeru::tool_runtime
