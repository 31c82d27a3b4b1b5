#pragma once
// Reading command arguments by key. Every command reads what it needs from the JSON object
// the page sent; members it does not read are ignored, keys are compared exactly, and an
// optional argument reads an absent key and null alike as none. A failure is the
// invalid-argument text that names the key, the command and the reason.
//
// The kinds a command may ask for, as C++ types:
//   std::string, bool, std::uint32_t, std::uint64_t, double         required scalars
//   std::optional<...> of any kind                                     optional
//   std::vector<std::string>                                           string list
//   Bytes (array of integers 0 to 255)                                 bytes
//   StringMap (object whose member values are strings)                 string map
//   a JsonRecord type, std::vector<JsonRecord>                         record, record list
// Channels are read through the framework's CommandCall.

#include "core/json.hpp"
#include "core/result.hpp"

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace yeru {

// What the page sent with the call: a JSON value (for every command of this program, an
// object of named arguments), or raw bytes, which no command accepts.
using InvokeBody = std::variant<Json, Bytes>;

struct CommandArgs {
  std::string command;
  InvokeBody body;
};

// Describes a JSON value for an error text: null, boolean `true`, integer `-1`,
// floating point `1.5`, string "x", an array, an object.
std::string describe_json_value(const Json& value);

// "invalid type: {found}, expected {expected}"
Error invalid_type(const Json& found, std::string_view expected);

class RecordFields;

// A record type reads itself from RecordFields:
//   struct PdfBookmark {
//     static constexpr std::string_view record_name = "PdfBookmark";
//     static Result<PdfBookmark> from_record(const RecordFields& fields);
//     ...
//   };
template <class T>
concept JsonRecord = requires(const RecordFields& fields) {
  { T::record_name } -> std::convertible_to<std::string_view>;
  { T::from_record(fields) } -> std::same_as<Result<T>>;
};

// Converts one JSON value to a kind; the error is the reason alone (no key, no command).
template <class T>
struct JsonReader;

template <class T>
Result<T> read_json_as(const Json& value) {
  return JsonReader<T>::read(value);
}

template <class T>
inline constexpr bool is_optional_kind = false;
template <class T>
inline constexpr bool is_optional_kind<std::optional<T>> = true;

namespace detail {
Error argument_error(const CommandArgs& args, std::string_view key, std::string_view reason);
// The argument's value, or null when absent; the error when the call carries raw bytes.
Result<const Json*> find_argument(const CommandArgs& args, std::string_view key);
}  // namespace detail

// Reads one argument of kind T. Required kinds fail on an absent key or null; optional kinds
// answer none for both.
template <class T>
Result<T> read_arg(const CommandArgs& args, std::string_view key) {
  const Json* value = TRY(detail::find_argument(args, key));
  if (value == nullptr) {
    if constexpr (is_optional_kind<T>) {
      return T{};
    } else {
      return detail::argument_error(args, key, "missing required key");
    }
  }
  auto converted = read_json_as<T>(*value);
  if (!converted) return detail::argument_error(args, key, converted.error());
  return converted;
}

// The required string map (also read by the tool spawn and menu shortcut commands).
Result<StringMap> arg_string_map(const CommandArgs& args, std::string_view key);

// One record as an object (members by name) or an array (members by position).
class RecordFields {
 public:
  static Result<RecordFields> open(const Json& value, std::string_view record_name);

  // Reads the member `name`, which is at `position` in the array form.
  template <class T>
  Result<T> get(std::size_t position, std::string_view name) const {
    const Json* member = find(position, name);
    if (member == nullptr || member->is_null()) {
      if constexpr (is_optional_kind<T>) {
        return T{};
      } else if (member == nullptr) {
        return missing_field(name);
      }
    }
    auto converted = read_json_as<T>(*member);
    if (!converted) return field_error(name, converted.error());
    return converted;
  }

  // For records that their callers always send whole: the array form must hold exactly
  // `field_count` values (the object form passes).
  Status require_array_length(std::size_t field_count) const;

  // "invalid length {found}, expected record {name} with {field_count} elements"
  static Error length_error(std::size_t found, std::string_view record_name, std::size_t field_count);

 private:
  RecordFields(const Json& value, std::string_view record_name)
      : m_value(&value), m_record_name(record_name) {}
  const Json* find(std::size_t position, std::string_view name) const;
  Error missing_field(std::string_view name) const;
  static Error field_error(std::string_view name, std::string_view reason);

  const Json* m_value;
  std::string_view m_record_name;
};

// ---- converters -------------------------------------------------------------------------

template <>
struct JsonReader<Json> {
  static Result<Json> read(const Json& value) { return value; }
};
template <>
struct JsonReader<std::string> {
  static Result<std::string> read(const Json& value);
};
template <>
struct JsonReader<bool> {
  static Result<bool> read(const Json& value);
};
template <>
struct JsonReader<std::uint8_t> {
  static Result<std::uint8_t> read(const Json& value);
};
template <>
struct JsonReader<std::uint32_t> {
  static Result<std::uint32_t> read(const Json& value);
};
template <>
struct JsonReader<std::uint64_t> {
  static Result<std::uint64_t> read(const Json& value);
};
template <>
struct JsonReader<double> {
  static Result<double> read(const Json& value);
};
template <>
struct JsonReader<StringMap> {
  static Result<StringMap> read(const Json& value);
};

template <class T>
struct JsonReader<std::optional<T>> {
  static Result<std::optional<T>> read(const Json& value) {
    if (value.is_null()) return std::optional<T>{};
    return std::optional<T>{TRY(read_json_as<T>(value))};
  }
};

namespace detail {
Error element_error(std::size_t index, std::string_view reason);
}  // namespace detail

template <class T>
struct JsonReader<std::vector<T>> {
  static Result<std::vector<T>> read(const Json& value) {
    if (!value.is_array()) return invalid_type(value, "a sequence");
    std::vector<T> items;
    items.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
      auto item = read_json_as<T>(value[i]);
      if (!item) return detail::element_error(i, item.error());
      items.push_back(std::move(item).value());
    }
    return items;
  }
};

template <JsonRecord T>
struct JsonReader<T> {
  static Result<T> read(const Json& value) {
    return T::from_record(TRY(RecordFields::open(value, T::record_name)));
  }
};

}  // namespace yeru
