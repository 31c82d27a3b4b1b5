#pragma once
// Percent escapes in URL paths and form-encoded queries.

#include <string>
#include <string_view>

namespace yeru {

enum class PlusMeans { plus, space };

// Decodes "%XY" escapes (either case) to their byte; a malformed escape stays as written.
// In form-encoded text (PlusMeans::space) a "+" reads as a space. The result is bytes: it
// may hold NUL or invalid UTF-8, which the caller decides about.
std::string percent_decode(std::string_view text, PlusMeans plus = PlusMeans::plus);

}  // namespace yeru
