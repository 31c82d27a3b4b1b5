#pragma once
// Percent escapes in URL paths and form-encoded queries.

#include <initializer_list>
#include <string>
#include <string_view>

namespace yeru {

enum class PlusMeans { plus, space };

// Decodes "%XY" escapes (either case) to their byte; a malformed escape stays as written.
// In form-encoded text (PlusMeans::space) a "+" reads as a space. The result is bytes: it
// may hold NUL or invalid UTF-8, which the caller decides about.
std::string percent_decode(std::string_view text, PlusMeans plus = PlusMeans::plus);

struct FormField {
  std::string_view name;
  std::string_view value;
};

// The application/x-www-form-urlencoded body of these fields, in the order given: "a=1&b=2".
// ASCII letters, digits and "*-._" stay, a space becomes "+", every other byte "%XY" with
// upper-case digits.
std::string form_encode(std::initializer_list<FormField> fields);

}  // namespace yeru
