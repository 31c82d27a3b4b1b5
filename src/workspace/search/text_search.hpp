#pragma once
// Full-text search over workspace notes: counts the matches of one regular expression in
// each listed file on up to eight worker threads of its own. Only counts come back.
// The engine is RE2 (text_search_pattern.hpp): linear time, Perl-style syntax with inline
// flags, leftmost-first matching, no back-references or look-around.

#include "core/json.hpp"
#include "core/result.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace yeru::workspace {

inline constexpr std::uint32_t default_max_matches_per_file = 100000;

// Matching needs a note whole (a match may span any length of it), so each worker holds at
// most this much of one: larger notes are skipped as unreadable.
inline constexpr std::size_t search_file_cap = std::size_t{64} << 20;

struct TextSearchRequest {
  std::string root;                // joined with each path as sent, never canonicalised
  std::vector<std::string> paths;  // workspace-relative
  std::string source;              // the regular expression
  std::uint32_t max_per_file = default_max_matches_per_file;
};

struct TextScanHit {
  std::string path;  // exactly as the caller sent it
  std::uint32_t count = 0;
};

struct TextScanResult {
  std::vector<TextScanHit> files;  // byte order of path, each path once
  std::uint32_t scanned = 0;       // read and searched
  std::uint32_t skipped = 0;       // refused, unreadable or not UTF-8
};

// Empty, absolute ("/" or "\" first), holding ":" anywhere, a ".." component, or "." as the
// first component ("/" and "\" both separate here).
bool is_refused_search_path(std::string_view path);

// The processor count, 4 when it is unknown, at most 8.
unsigned default_search_workers();

// Compiles the pattern first (its error comes before any file is read), then searches with
// `workers` threads of its own and joins them before answering. Blocking; any thread.
Result<TextScanResult> search_workspace_text(const TextSearchRequest& request, unsigned workers);

Json text_scan_result_json(const TextScanResult& result);

// The same answer as JSON text, written directly: a search of a large workspace answers
// thousands of hits, which would cost more as a JSON value than the search itself.
std::string text_scan_result_json_text(const TextScanResult& result);

}  // namespace yeru::workspace
