/*
 * Reads single fields out of parsed JSON and turns a wrong shape into an error text. The field
 * readers look a member up through one helper and then check its kind before converting, so a
 * conversion never meets a value of another kind. Errors are built from the key and the kind
 * alone.
 */
#include "gorun_auth/detail/json_fields.hpp"

#include "core/strict_json.hpp"
#include "core/text_format.hpp"

#include <limits>

namespace yeru::gorun_auth::detail {

namespace {

// For example "`expires_at`: found a string, expected a signed 64-bit integer".
Error wrong_kind(std::string_view key, const Json& found, std::string_view expected) {
  return Error{format_text("`{}`: found {}, expected {}", key, kind_of(found), expected)};
}

Error missing(std::string_view key) { return Error{format_text("missing field `{}`", key)}; }

// The pointer leads into `object` and is good only while that lives unchanged; null means the key
// is absent, not that its value is null.
const Json* member(const Json& object, std::string_view key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

}  // namespace

Result<Json> read_document(std::string_view text) {
  auto document = parse_json_strict(text);
  if (document) return document;
  // The JSON reader quotes the text it stopped at, which may be part of a token.
  std::string reason = document.error();
  // Cuts from the marker to the end; a reason without the marker is passed on whole.
  if (const auto quoted = reason.find("; last read"); quoted != std::string::npos) reason.resize(quoted);
  return Error{std::move(reason)};
}

std::string_view kind_of(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    // Both integer kinds share a name, so a number that is too large reads "found an integer,
    // expected a signed 64-bit integer".
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "an integer";
    case Json::value_t::number_float: return "a floating point number";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "an object";
    default: return "a value of another kind";
  }
}

Status require_object(const Json& value, std::string_view record_name) {
  if (!value.is_object()) return Error{format_text("found {}, expected the object {}", kind_of(value), record_name)};
  return ok_status();
}

Result<std::string> required_string(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (value == nullptr) return missing(key);
  // A null lands here as the wrong kind; only an absent key counts as missing.
  if (!value->is_string()) return wrong_kind(key, *value, "a string");
  return value->get<std::string>();
}

Result<std::optional<std::string>> optional_string(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (value == nullptr || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return wrong_kind(key, *value, "a string or null");
  return std::optional<std::string>(value->get<std::string>());
}

Result<std::optional<bool>> optional_bool(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (value == nullptr || value->is_null()) return std::optional<bool>();
  if (!value->is_boolean()) return wrong_kind(key, *value, "a boolean or null");
  return std::optional<bool>(value->get<bool>());
}

// An empty array gives an empty list, which stays distinct from none.
Result<std::optional<std::vector<std::string>>> optional_string_list(const Json& object, std::string_view key) {
  using List = std::optional<std::vector<std::string>>;
  const Json* value = member(object, key);
  if (value == nullptr || value->is_null()) return List();
  if (!value->is_array()) return wrong_kind(key, *value, "an array of strings or null");
  std::vector<std::string> items;
  for (const auto& item : *value) {
    // One bad item, null included, fails the whole list, and the text names the kind of that item.
    if (!item.is_string()) return wrong_kind(key, item, "strings in the array");
    items.push_back(item.get<std::string>());
  }
  return List(std::move(items));
}

std::optional<std::int64_t> as_int64(const Json& value) {
  // This test comes first because is_number_integer is also true for unsigned values, and reading
  // those as signed would wrap. 9223372036854775807 passes, 9223372036854775808 gives none.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  // Floating point numbers end here, even whole ones such as 1.0 or 1e3.
  return std::nullopt;
}

Result<std::int64_t> required_int64(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (value == nullptr) return missing(key);
  const auto number = as_int64(*value);
  if (!number) return wrong_kind(key, *value, "a signed 64-bit integer");
  return *number;
}

}  // namespace yeru::gorun_auth::detail
