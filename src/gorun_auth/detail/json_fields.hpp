#pragma once
// Reading the fields of the sign-in records from JSON that came from outside (the account
// service, the sign-in file). Failure texts name the field and the kind of value found, never
// the value: these documents carry tokens, and the texts reach the page.

#include "core/json.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yeru::gorun_auth::detail {

// One whole document: white space around it only, no key given twice in any object.
Result<Json> read_document(std::string_view text);

// The kind of a value as failure texts name it: "null", "a string", "an integer"...
std::string_view kind_of(const Json& value);

// Members of an object. A missing member and null read alike as none for the optional ones.
Result<std::string> required_string(const Json& object, std::string_view key);
Result<std::optional<std::string>> optional_string(const Json& object, std::string_view key);
Result<std::optional<bool>> optional_bool(const Json& object, std::string_view key);
Result<std::optional<std::vector<std::string>>> optional_string_list(const Json& object, std::string_view key);
// A whole number that fits a signed 64-bit integer (no fraction, no exponent form).
std::optional<std::int64_t> as_int64(const Json& value);
Result<std::int64_t> required_int64(const Json& object, std::string_view key);

Status require_object(const Json& value, std::string_view record_name);

}  // namespace yeru::gorun_auth::detail
