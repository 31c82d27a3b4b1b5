/*
 * Checks parsed document values against the expected kinds and converts them to strings, lists and
 * integers, or to an error carrying a place and a position. read_record drives the work: it
 * matches an object's members to rules, and each rule's callback stores its member, typically
 * through one of the scalar or list readers below. The first failure ends the read and is passed
 * up unchanged, so fields stored before it stay written.
 */
#include "tool_runtime/detail/record_reader.hpp"

#include "core/text_format.hpp"

#include <limits>

namespace yeru::tool_runtime::detail {

namespace {

using Kind = DocumentValue::Kind;

Error type_error(const DocumentValue& value, const Place& where, std::string_view expected) {
  return value_error(value, where, format_text("invalid type: {}, expected {}", describe_value(value), expected));
}

}  // namespace

// Joins the two halves with a dot only when both are set: "tools[0]" and "size" give
// "tools[0].size", while an empty half leaves the other alone.
std::string Place::text() const {
  if (key.empty()) return std::string(parent);
  if (parent.empty()) return std::string(key);
  return format_text("{}.{}", parent, key);
}

Error value_error(const DocumentValue& value, const Place& where, std::string_view what) {
  const std::string text = where.text();
  const std::string place = text.empty() ? std::string() : text + ": ";
  // The position is where the value ends, not where it starts.
  const auto at = value.end_position();
  return Error{format_text("{}{} at line {} column {}", place, what, at.line, at.column)};
}

Status read_record(const DocumentValue& value, std::string_view record, const Place& where,
                   const std::vector<FieldRule>& rules) {
  if (value.kind != Kind::object) return type_error(value, where, format_text("struct {}", record));
  std::vector<bool> seen(rules.size(), false);
  for (const auto& [key, member] : value.members) {
    for (std::size_t i = 0; i < rules.size(); ++i) {
      if (rules[i].key != key) continue;
      if (seen[i]) {
        // Points at the repeated key itself; its value is never read, so the first one stays
        // stored.
        const auto at = member.key_position();
        return Error{format_text("{}duplicate field `{}` at line {} column {}",
                                 where.text().empty() ? std::string() : where.text() + ": ", key, at.line, at.column)};
      }
      seen[i] = true;
      if (auto read = rules[i].read(member); !read) return read;
      break;
    }
  }
  // Runs only after every member was read, so a bad value is reported before a missing key. Absent
  // optional fields keep what the record already held.
  for (std::size_t i = 0; i < rules.size(); ++i) {
    if (rules[i].required && !seen[i]) {
      return value_error(value, where, format_text("missing field `{}`", rules[i].key));
    }
  }
  return ok_status();
}

Result<std::string> read_string(const DocumentValue& value, const Place& where) {
  if (value.kind != Kind::string) return type_error(value, where, "a string");
  return value.string;
}

Result<std::optional<std::string>> read_optional_string(const DocumentValue& value, const Place& where) {
  if (value.kind == Kind::null) return std::optional<std::string>{};
  return std::optional<std::string>{TRY(read_string(value, where))};
}

Result<std::vector<std::string>> read_string_list(const DocumentValue& value, const Place& where) {
  if (value.kind != Kind::array) return type_error(value, where, "a sequence");
  std::vector<std::string> items;
  items.reserve(value.items.size());
  for (std::size_t i = 0; i < value.items.size(); ++i) {
    const DocumentValue& item = value.items[i];
    // The Place only views the formatted text, a temporary that lives until type_error has
    // returned.
    if (item.kind != Kind::string) return type_error(item, format_text("{}[{}]", where.text(), i), "a string");
    items.push_back(item.string);
  }
  return items;
}

Result<std::uint64_t> read_u64(const DocumentValue& value, const Place& where) {
  if (value.kind == Kind::unsigned_integer) return value.unsigned_integer;
  // A non-negative number may arrive as either integer kind, so both are accepted.
  if (value.kind == Kind::integer) {
    if (value.integer >= 0) return static_cast<std::uint64_t>(value.integer);
    return value_error(value, where, format_text("invalid value: integer `{}`, expected u64", value.integer));
  }
  return type_error(value, where, "u64");
}

Result<std::uint32_t> read_u32(const DocumentValue& value, const Place& where) {
  if (value.kind != Kind::unsigned_integer && value.kind != Kind::integer) return type_error(value, where, "u32");
  if (value.kind == Kind::integer && value.integer < 0) {
    return value_error(value, where, format_text("invalid value: integer `{}`, expected u32", value.integer));
  }
  // Negatives must be gone by now: the cast would turn -1 into 18446744073709551615. Then
  // 4294967295 passes and 4294967296 is refused.
  const std::uint64_t number =
      value.kind == Kind::integer ? static_cast<std::uint64_t>(value.integer) : value.unsigned_integer;
  if (number > std::numeric_limits<std::uint32_t>::max()) {
    return value_error(value, where, format_text("invalid value: integer `{}`, expected u32", number));
  }
  return static_cast<std::uint32_t>(number);
}

}  // namespace yeru::tool_runtime::detail
