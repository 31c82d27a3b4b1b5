#pragma once
// Unpacking a downloaded tool archive ("zip" or "tar.gz") into an empty folder. Nothing is
// ever written outside that folder or through a link: entries whose paths climb out, links
// that point out, hard links to anything outside, devices and FIFOs are refused; owners are
// never restored and modes lose their setuid, setgid, sticky and group/other write bits.
// Totals of bytes and entries are capped, so an archive bomb stops early. What was unpacked
// before a refusal stays in the folder.

#include "core/result.hpp"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace yeru::tool_runtime {

struct UnpackLimits {
  std::uint64_t max_total_bytes = 2ull * 1024 * 1024 * 1024;
  std::uint64_t max_entries = 100'000;
};

// Runs on the caller's thread and blocks it. `kind` is compared exactly ("zip", "tar.gz").
Status unpack_tool_archive(const std::filesystem::path& archive, std::string_view kind,
                           const std::filesystem::path& target, const UnpackLimits& limits = {});

// Gives the unpacked executable `entry` ("/"-separated, inside `folder`) its run bits.
Status make_entry_executable(const std::filesystem::path& folder, std::string_view entry);

}  // namespace yeru::tool_runtime
