#pragma once
// The scalars of a JSON text, read strictly by the grammar: strings (UTF-8 checked, escapes
// and surrogate pairs decoded), numbers and the three literals. Each reader starts at the
// token's first byte and answers where the token ends, or why the text there is no token.

#include "core/result.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace yeru {

// The string whose opening quote is at `at`: its value goes to `value` (replacing what it held).
Result<std::size_t> read_json_string(std::string_view text, std::size_t at, std::string& value);

// A number, or true, false or null, beginning at `at`.
Result<std::size_t> skip_json_scalar(std::string_view text, std::size_t at);

// The failure at byte `at` of a document, in the words every JSON reader of the project uses.
Error json_syntax_error(std::size_t at, std::string_view what);

}  // namespace yeru
