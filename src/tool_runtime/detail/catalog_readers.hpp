#pragma once
// The two readers of catalog documents behind parse_catalog.
//
// The one-pass reader goes over the text once, straight into the records, with no document
// tree in between: the way nearly every catalog is read. It answers only for documents that
// keep every rule, and then with the very catalog the detailed reader would give; for any
// other document it answers none (it never says why).
//
// The detailed reader builds the document first, each value knowing where it ends, and then
// the records; its error says what failed and where. parse_catalog uses it for every document
// the one-pass reader does not take.

#include "core/result.hpp"
#include "tool_runtime/catalog.hpp"

#include <optional>
#include <string_view>

namespace yeru::tool_runtime::detail {

std::optional<Catalog> read_catalog_in_one_pass(std::string_view text);

Result<Catalog> read_catalog_document(std::string_view text);

}  // namespace yeru::tool_runtime::detail
