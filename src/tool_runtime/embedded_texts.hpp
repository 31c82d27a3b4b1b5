#pragma once
// Documents compiled into the tool runtime at build time (cmake/embed_texts.cmake).

#include <string_view>

namespace yeru::tool_runtime {

// tools/catalog.json: the built-in catalog snapshot, with the build's host names and digests.
extern const std::string_view builtin_catalog_json;

}  // namespace yeru::tool_runtime
