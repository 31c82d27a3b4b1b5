#pragma once
// The diagnostics logs (crash.log, perf.log) in the roaming application folder: entries
// "\n[unixtime N] text\n" appended in UTF-8, a log over 256 KiB started afresh, and read back
// lossily (one bad byte never hides the log) and cut to its last characters.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace yeru::shell {

inline constexpr std::uint64_t log_size_limit = 262144;  // a larger log is deleted first
inline constexpr std::size_t read_back_chars = 128000;

inline constexpr const char* crash_log_name = "crash.log";
inline constexpr const char* perf_log_name = "perf.log";
inline constexpr const char* crash_java_log_name = "crash-java.log";
inline constexpr const char* android_events_log_name = "android-events.log";

// Applies the size rule, then appends one entry stamped with `unix_ms` / 1000. Failures are
// ignored (the entry is lost); the folder is not created.
void append_log_entry(const std::filesystem::path& file, std::int64_t unix_ms, std::string_view text);

// The file's text with invalid bytes as U+FFFD; empty when it cannot be read.
std::string read_log_lossily(const std::filesystem::path& file);

// The last `count` Unicode scalar values of valid UTF-8 text (the whole text when shorter).
std::string tail_chars(std::string_view text, std::size_t count = read_back_chars);

}  // namespace yeru::shell
