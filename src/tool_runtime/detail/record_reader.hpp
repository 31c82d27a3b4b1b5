#pragma once
// The record rules of catalog documents over a read document: keys a record does not define
// are ignored, a defined key given twice is an error, a missing required key is an error
// (reported after the whole object was read, in the record's own key order), and a value of
// the wrong type (null included, unless the field takes null) is an error. Every error names
// where in the document it occurred.

#include "tool_runtime/detail/document_reader.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yeru::tool_runtime::detail {

// Where a value sits in the document, for error texts ("tools[0].platforms.linux-x64.size").
// Only texts of failures are ever built from it.
struct Place {
  Place(const char* text) : parent(text) {}                // NOLINT: a place is its text
  Place(std::string_view text) : parent(text) {}           // NOLINT
  Place(const std::string& text) : parent(text) {}         // NOLINT
  Place(std::string_view parent_place, std::string_view member) : parent(parent_place), key(member) {}

  std::string text() const;

  std::string_view parent;
  std::string_view key;
};

struct FieldRule {
  std::string_view key;
  bool required;
  // Reads the member's value into the record being built.
  std::function<Status(const DocumentValue& value)> read;
};

// Reads the object's members by the rules; `where` names the record in error texts
// ("tools[0]"). The value must be an object ("expected struct {record}" otherwise).
Status read_record(const DocumentValue& value, std::string_view record, const Place& where,
                   const std::vector<FieldRule>& rules);

// Error texts with the value's place: "{where}: {what} at line {} column {}".
Error value_error(const DocumentValue& value, const Place& where, std::string_view what);

Result<std::string> read_string(const DocumentValue& value, const Place& where);
// A string, or none for null.
Result<std::optional<std::string>> read_optional_string(const DocumentValue& value, const Place& where);
Result<std::vector<std::string>> read_string_list(const DocumentValue& value, const Place& where);
Result<std::uint32_t> read_u32(const DocumentValue& value, const Place& where);
Result<std::uint64_t> read_u64(const DocumentValue& value, const Place& where);

}  // namespace yeru::tool_runtime::detail
