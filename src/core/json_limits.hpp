#pragma once
// How deep a JSON value may nest on its way to a page.

#include "core/json.hpp"
#include "core/result.hpp"

#include <cstddef>
#include <string>

namespace yeru {

// Values nested deeper than this are never sent to a page (answers, events, channel
// messages): serialising recurses once per level, and a value built from outside data can be
// nested deep enough to exhaust the stack.
inline constexpr std::size_t max_sent_json_depth = 512;
inline constexpr const char* too_deep_to_send_text = "the value is nested too deeply to be sent";

// dump_json for values bound for a page: refuses values nested deeper than max_sent_json_depth.
Result<std::string> dump_json_to_send(const Json& value);

}  // namespace yeru
