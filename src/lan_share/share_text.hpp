#pragma once
// Text rules the share applies to what browsers send: trimming by the Unicode White_Space
// property and cutting to a number of characters (Unicode scalar values), from core.

#include "core/utf8.hpp"

namespace yeru::lan_share {

using ::yeru::first_characters;
using ::yeru::trim_whitespace;

}  // namespace yeru::lan_share
