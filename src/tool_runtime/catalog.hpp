#pragma once
// The tool catalog: which external tools plugins may use, where each platform's archive comes
// from and how it is checked. The current catalog starts as the snapshot built into the
// program and is replaced whole by a verified remote or cached catalog (catalog_loading.hpp);
// readers always work on copies.

#include "core/result.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yeru::tool_runtime {

struct PlatformEntry {
  std::string url;
  std::vector<std::string> fallback_urls;
  std::string sha256;
  std::uint64_t size = 0;
  std::string archive;  // "zip" or "tar.gz" (checked when unpacking)
  std::string entry;    // the executable inside the unpacked archive, "/"-separated
  std::vector<std::string> base_args;
};

struct ToolEntry {
  std::string id;
  std::string name;
  std::string version;
  std::string license;
  std::string risk;
  std::optional<std::string> min_app_version;
  std::string resolve;  // "system", "bundled" or "prefer-system" (any text is kept)
  std::optional<std::string> min_version;
  std::vector<std::string> system_names;
  std::vector<std::string> allowed_env;
  std::map<std::string, PlatformEntry, std::less<>> platforms;  // by platform key
};

struct Catalog {
  std::uint32_t schema_version = 0;
  std::vector<ToolEntry> tools;
  std::vector<std::string> revoked;  // "{id}@{version}"
};

// The platform key this build looks up: "linux-x64" (or "linux-arm64").
std::string_view platform_key();

// "prefer-system": the resolve value of an entry that names none.
std::string_view default_resolve();

// Reads a catalog document. A document that breaks a rule is refused whole; the error says
// what failed and where (line and column). Values that become paths are checked too: `id`
// and `version` must each be one plain name, `entry` a relative path without "..", NUL or
// empty parts.
Result<Catalog> parse_catalog(std::string_view bytes);

// Any thread. An independent copy of the current catalog (the built-in snapshot until a
// loaded catalog replaces it).
Catalog current_catalog();

// Any thread. Makes a verified catalog current; copies taken before keep the old one.
void install_catalog(Catalog catalog);

// The snapshot's text, as built into the program.
std::string_view builtin_catalog_text();

}  // namespace yeru::tool_runtime
