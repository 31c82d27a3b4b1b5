#pragma once
// JSON text written directly, for answers too large or too hot to build as a JSON value first
// (a tree scan of a big workspace, a plugin's 10 MiB response body). The output is what
// dump_json gives for the same value.

#include "core/json.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace yeru {

// Appends `text` (valid UTF-8) as a JSON string: quotes, backslashes and control characters
// escaped, everything else copied in runs. Eight bytes are looked at a time, so text with
// nothing to escape costs little more than its copy.
void append_json_string(std::string& out, std::string_view text);

// The bytes append_json_string writes for `text` (valid UTF-8), quotes included: what a text
// costs as it is sent. A control character is six bytes there for one here, so every cap and
// budget on an answer counts this, never the text's own size.
std::size_t json_string_size(std::string_view text);

void append_json_number(std::string& out, std::uint64_t number);

// Appends the compact text of a whole value, as dump_json writes it: strings through
// append_json_string (those that are not valid UTF-8, floating-point numbers and binary
// values through the JSON library, which repairs and formats them), without building the
// library's serializer for every value. False, with `out` partly written, when arrays and
// objects nest more than `max_depth` levels; the walk goes no deeper than that.
bool append_json_value(std::string& out, const Json& value, std::size_t max_depth);

}  // namespace yeru
