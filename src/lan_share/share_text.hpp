#pragma once
// Text rules the share applies to what browsers send: trimming by the Unicode White_Space
// property and cutting to a number of characters (Unicode scalar values).

#include <cstddef>
#include <string>
#include <string_view>

namespace yeru::lan_share {

// Removes leading and trailing White_Space characters; invalid UTF-8 stops the trim.
std::string_view trim_whitespace(std::string_view text);

// The first `count` characters of valid UTF-8 text (the whole text when it is shorter).
std::string first_characters(std::string_view text, std::size_t count);

}  // namespace yeru::lan_share
