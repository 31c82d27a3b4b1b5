#pragma once
// JSON documents read for the catalog's record rules. Every value remembers where it ended
// (line and column, for error texts), and an object keeps all its members, a repeated key
// included, so that each record decides what a repeated key means: an error for the keys it
// defines, the later member for a map, nothing for keys it ignores.

#include "core/result.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace yeru::tool_runtime::detail {

struct DocumentValue {
  enum class Kind { null, boolean, integer, unsigned_integer, floating, string, array, object };

  Kind kind = Kind::null;
  bool boolean = false;
  std::int64_t integer = 0;
  std::uint64_t unsigned_integer = 0;
  double floating = 0;
  std::string string;
  std::vector<DocumentValue> items;
  std::vector<std::pair<std::string, DocumentValue>> members;
  // Where the value ends (an object: after its closing brace) and where its key ended (a
  // member of an object), as places in the document's text; error texts turn them into a
  // line and a column, which is too slow to count for every value.
  const char* document = nullptr;
  const char* end = nullptr;
  const char* key_end = nullptr;

  struct TextPosition {
    std::size_t line;
    std::size_t column;
  };
  // Counted from 1; valid while the document's text is.
  TextPosition end_position() const { return position_of(end); }
  TextPosition key_position() const { return position_of(key_end); }

 private:
  TextPosition position_of(const char* at) const;
};

// Reads one whole UTF-8 JSON document; nothing but white space may follow it. Nesting is
// limited (a hostile document cannot exhaust the stack). The error is the parser's text with
// its line and column.
Result<DocumentValue> read_document(std::string_view text);

// "null", "boolean `true`", "integer `-1`", "floating point `1.5`", "string \"x\"", "a sequence",
// "a map": how error texts name a value that has the wrong type.
std::string describe_value(const DocumentValue& value);

}  // namespace yeru::tool_runtime::detail
