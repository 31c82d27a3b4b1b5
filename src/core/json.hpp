#pragma once
// The JSON value used for arguments, answers, events and stored records. Field order is part
// of the interface, so objects keep the order in which members were inserted.

#include "core/result.hpp"

#include <nlohmann/json.hpp>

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

// Parses one whole JSON document; the error is the parser's message.
Result<Json> parse_json(std::string_view text);

}  // namespace yeru
