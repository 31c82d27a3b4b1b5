#pragma once
// The JSON value used for arguments, answers, events and stored records. Field order is part
// of the interface, so objects keep the order in which members were inserted.

#include "core/result.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace yeru {

using Json = nlohmann::ordered_json;
using Bytes = std::vector<std::uint8_t>;
using StringMap = std::map<std::string, std::string>;

// Serialises without throwing: text that is not valid UTF-8 is written with U+FFFD in place
// of the bad bytes. `indent` < 0 gives the compact form.
std::string dump_json(const Json& value, int indent = -1);

// Values nested deeper than this are never sent to a page (answers, events, channel
// messages): serialising recurses once per level, and a value built from outside data can be
// nested deep enough to exhaust the stack.
inline constexpr std::size_t max_sent_json_depth = 512;
inline constexpr const char* too_deep_to_send_text = "the value is nested too deeply to be sent";

// Whether arrays and objects nest more than `depth` levels (a scalar has none). Looks no
// deeper than `depth` + 1 levels, so it is safe on any value.
bool json_nests_deeper_than(const Json& value, std::size_t depth);

// dump_json for values bound for a page: refuses values nested deeper than max_sent_json_depth.
Result<std::string> dump_json_to_send(const Json& value);

// Parses one whole JSON document; the error is the parser's message.
Result<Json> parse_json(std::string_view text);

}  // namespace yeru
