#pragma once
// The checks a remote or cached catalog must pass before it is used: a minisign signature of
// the build's catalog key (pre-hashed form only) and a schema version this program reads.

#include "core/result.hpp"
#include "tool_runtime/catalog.hpp"

#include <cstdint>
#include <string_view>

namespace yeru::tool_runtime {

inline constexpr std::uint32_t supported_schema_version = 1;

// Any thread. The parsed catalog, or the first failing check's text ("目录验签失败: ...").
// `signature_text` is the base64 of a minisign signature file, with white space around it.
Result<Catalog> verify_catalog(std::string_view catalog_bytes, std::string_view signature_text,
                               std::string_view public_key);

// The meta file's fetch time (UNIX seconds, 0 when absent), by the catalog's record rules.
Result<std::uint64_t> parse_catalog_meta(std::string_view text);

// Unicode white space trimmed from both ends of UTF-8 text.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace yeru::tool_runtime
