/*
 * Turns the JSON body of a command call into typed values, or into an error text that says where
 * the reading failed. An argument is first looked up by key, then handed to the reader of its
 * kind, which calls further readers for list elements and record fields. Each level puts its own
 * place in front of the reason it gets from below, so a text can read: invalid argument, then
 * element 2, then field `name`, then the invalid type.
 */
#include "core/args.hpp"

#include "core/text_format.hpp"

#include <limits>

namespace yeru {

namespace {

// The limit counts bytes of the text as passed in, which for a JSON string includes its quotes and
// escapes. A text of 70 bytes keeps the first 64 and gains the ellipsis, so its closing quote is
// lost.
std::string shorten_for_message(std::string_view text) {
  constexpr std::size_t limit = 64;
  if (text.size() <= limit) return std::string(text);
  return std::string(text.substr(0, limit)) + "…";
}

// An integer that a JSON number holds exactly, or none for floats.
struct IntegerValue {
  bool negative = false;
  std::uint64_t magnitude = 0;
};

std::optional<IntegerValue> integer_of(const Json& value) {
  // Tested first because is_number_integer is true for unsigned numbers as well, and a value above
  // the int64 maximum would not survive the signed read below.
  if (value.is_number_unsigned()) return IntegerValue{false, value.get<std::uint64_t>()};
  if (value.is_number_integer()) {
    const auto signed_value = value.get<std::int64_t>();
    if (signed_value >= 0) return IntegerValue{false, static_cast<std::uint64_t>(signed_value)};
    // Two's complement negation in unsigned arithmetic handles INT64_MIN too.
    return IntegerValue{true, ~static_cast<std::uint64_t>(signed_value) + 1};
  }
  return std::nullopt;
}

// A number of the wrong kind and a number out of range give different errors. For u8, 3.0 is an
// invalid type because it is stored as a float, while 256 and -1 are invalid values; 255 passes.
template <class N>
Result<N> read_unsigned(const Json& value, std::string_view kind_name) {
  auto integer = integer_of(value);
  if (!integer) return invalid_type(value, kind_name);
  if (integer->negative || integer->magnitude > std::numeric_limits<N>::max()) {
    return Error{format_text("invalid value: {}, expected {}", describe_json_value(value), kind_name)};
  }
  return static_cast<N>(integer->magnitude);
}

}  // namespace

std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return format_text("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer:
      return format_text("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return format_text("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return format_text("floating point `{}`", dump_json(value));
    case Json::value_t::string:
      // Dumped as JSON so that quotes and control characters show up escaped in the message.
      return format_text("string {}", shorten_for_message(dump_json(value)));
    case Json::value_t::array:
      return "a sequence";
    case Json::value_t::object:
      return "a map";
    case Json::value_t::binary:
    case Json::value_t::discarded:
      break;
  }
  return "an unsupported value";
}

Error invalid_type(const Json& found, std::string_view expected) {
  return Error{format_text("invalid type: {}, expected {}", describe_json_value(found), expected)};
}

namespace detail {

Error argument_error(const CommandArgs& args, std::string_view key, std::string_view reason) {
  return Error{format_text("invalid argument `{}` for command `{}`: {}", key, args.command, reason)};
}

// There are three outcomes: an error for raw bytes, a null pointer for an absent key, and
// otherwise a pointer into args.body, which is good only while args lives unchanged. A member that
// holds JSON null is found like any other, and its reader decides: an optional gives none, a
// string reports an invalid type.
Result<const Json*> find_argument(const CommandArgs& args, std::string_view key) {
  const Json* body = std::get_if<Json>(&args.body);
  if (body == nullptr) {
    return argument_error(args, key, "the call carries raw bytes instead of a JSON object of arguments");
  }
  // A body such as null or an array counts as having no arguments, so optional ones read as none
  // and required ones as missing.
  if (!body->is_object()) return static_cast<const Json*>(nullptr);
  const auto member = body->find(key);
  if (member == body->end()) return static_cast<const Json*>(nullptr);
  return &*member;
}

Error element_error(std::size_t index, std::string_view reason) {
  return Error{format_text("element {}: {}", index, reason)};
}

}  // namespace detail

// An empty object gives an empty map, but an absent key or null is an error.
Result<StringMap> arg_string_map(const CommandArgs& args, std::string_view key) {
  return read_arg<StringMap>(args, key);
}

// ---- RecordFields ------------------------------------------------------------------------

Result<RecordFields> RecordFields::open(const Json& value, std::string_view record_name) {
  // Scalars are refused here because find treats whatever is not an array as an object. The result
  // keeps a pointer to value and a view of record_name, so both must outlive it.
  if (!value.is_object() && !value.is_array()) {
    return invalid_type(value, format_text("record {}", record_name));
  }
  return RecordFields(value, record_name);
}

// An array too short for the position gives null just as an absent name does, so get treats both
// forms alike.
const Json* RecordFields::find(std::size_t position, std::string_view name) const {
  if (m_value->is_array()) {
    return position < m_value->size() ? &(*m_value)[position] : nullptr;
  }
  const auto member = m_value->find(name);
  return member == m_value->end() ? nullptr : &*member;
}

// Without this check, get ignores surplus array elements and reads a short array's tail as absent
// fields. With a field_count of 2, an array of 3 fails here.
Status RecordFields::require_array_length(std::size_t field_count) const {
  if (m_value->is_array() && m_value->size() != field_count) {
    return length_error(m_value->size(), m_record_name, field_count);
  }
  return ok_status();
}

Error RecordFields::length_error(std::size_t found, std::string_view record_name, std::size_t field_count) {
  return Error{format_text("invalid length {}, expected record {} with {} elements", found, record_name, field_count)};
}

// Used by get only for a required field that is absent; one that is present but null goes to its
// reader and fails there by type.
Error RecordFields::missing_field(std::string_view name) const {
  return Error{format_text("missing field `{}` of record {}", name, m_record_name)};
}

Error RecordFields::field_error(std::string_view name, std::string_view reason) {
  return Error{format_text("field `{}`: {}", name, reason)};
}

// ---- converters ---------------------------------------------------------------------------

Result<std::string> JsonReader<std::string>::read(const Json& value) {
  if (!value.is_string()) return invalid_type(value, "a string");
  return value.get<std::string>();
}

Result<bool> JsonReader<bool>::read(const Json& value) {
  if (!value.is_boolean()) return invalid_type(value, "a boolean");
  return value.get<bool>();
}

Result<std::uint8_t> JsonReader<std::uint8_t>::read(const Json& value) {
  return read_unsigned<std::uint8_t>(value, "u8");
}

Result<std::uint32_t> JsonReader<std::uint32_t>::read(const Json& value) {
  return read_unsigned<std::uint32_t>(value, "u32");
}

Result<std::uint64_t> JsonReader<std::uint64_t>::read(const Json& value) {
  return read_unsigned<std::uint64_t>(value, "u64");
}

Result<double> JsonReader<double>::read(const Json& value) {
  // Integers pass too, so 3 reads as 3.0, and those beyond 2^53 may be rounded.
  if (!value.is_number()) return invalid_type(value, "f64");
  return value.get<double>();
}

Result<StringMap> JsonReader<StringMap>::read(const Json& value) {
  if (!value.is_object()) return invalid_type(value, "a map");
  StringMap map;
  for (const auto& [name, member] : value.items()) {
    // One member that is not a string, null included, fails the whole map, and the error names
    // that member.
    if (!member.is_string()) {
      return Error{format_text("member `{}`: {}", name, invalid_type(member, "a string").text)};
    }
    map.insert_or_assign(name, member.get<std::string>());
  }
  return map;
}

}  // namespace yeru
