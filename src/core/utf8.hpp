#pragma once
// UTF-8 checks and repair. File names and file contents may hold any bytes; JSON and the
// page only take valid UTF-8, so such text is repaired before it leaves the program.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace yeru {

bool is_valid_utf8(std::string_view bytes);

// Length of the longest prefix of `bytes` that is valid UTF-8.
std::size_t valid_utf8_prefix_length(std::string_view bytes);

// Valid text unchanged; otherwise every maximal ill-formed subsequence becomes U+FFFD
// (the Unicode "substitution of maximal subparts" practice, as browsers decode).
std::string to_valid_utf8(std::string_view bytes);

// The character whose well-formed UTF-8 sequence starts at `at`, with the sequence's length;
// none when no complete, valid sequence starts there.
struct Utf8Char {
  char32_t code_point;
  std::size_t length;
};
std::optional<Utf8Char> decode_utf8_at(std::string_view text, std::size_t at);

// Removes leading and trailing characters of the Unicode White_Space property; invalid UTF-8
// stops the trim.
std::string_view trim_whitespace(std::string_view text);

// The first `count` characters (Unicode scalar values) of valid UTF-8 text (the whole text
// when it is shorter).
std::string first_characters(std::string_view text, std::size_t count);

// Appends the UTF-8 form of one Unicode scalar value (U+FFFD for a surrogate or a value
// beyond U+10FFFF).
void append_utf8(std::string& out, char32_t code_point);

}  // namespace yeru
