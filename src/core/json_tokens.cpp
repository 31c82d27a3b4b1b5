/*
 * Reads single JSON tokens out of a text by byte offset, leaving the structure around them to the
 * caller. read_json_string copies plain ASCII in runs, sends each backslash to read_escape and
 * checks other bytes as UTF-8; skip_json_scalar only finds where a token ends and converts
 * nothing. A reader answers the offset just past its token, so the caller can go on from there,
 * and failures are worded by json_syntax_error.
 */
#include "core/json_tokens.hpp"

#include "core/text_format.hpp"
#include "core/utf8.hpp"

#include <optional>

namespace yeru {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::optional<char32_t> hex_quad(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  char32_t value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    const int digit = is_digit(c) ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<char32_t>(digit);
  }
  return value;
}

// The escape whose backslash is at `at`, appended to `value`; where it ends.
Result<std::size_t> read_escape(std::string_view text, std::size_t at, std::string& value) {
  if (at + 1 >= text.size()) return json_syntax_error(at, "the text ends inside an escape");
  const char kind = text[at + 1];
  constexpr std::string_view simple_from = "\"\\/bfnrt";
  constexpr std::string_view simple_to = "\"\\/\b\f\n\r\t";
  if (const auto simple = simple_from.find(kind); simple != std::string_view::npos) {
    value.push_back(simple_to[simple]);
    return at + 2;
  }
  if (kind != 'u') return json_syntax_error(at, "an escape that JSON does not know");
  const auto unit = hex_quad(text, at + 2);
  if (!unit) return json_syntax_error(at, "\\u is not followed by four hexadecimal digits");
  if (*unit >= 0xDC00 && *unit <= 0xDFFF) return json_syntax_error(at, "a low surrogate without a high one");
  if (*unit < 0xD800 || *unit > 0xDBFF) {
    append_utf8(value, *unit);
    return at + 6;
  }
  // hex_quad has already proved that six bytes exist, so substr starts inside the text or at its
  // end and cannot throw.
  const auto low = text.substr(at + 6, 2) == "\\u" ? hex_quad(text, at + 8) : std::nullopt;
  if (!low || *low < 0xDC00 || *low > 0xDFFF) return json_syntax_error(at, "a high surrogate without a low one");
  append_utf8(value, 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00));
  return at + 12;
}

}  // namespace

Error json_syntax_error(std::size_t at, std::string_view what) {
  // Offsets count from 0 in the code and from 1 in the message.
  return Error{format_text("syntax error at byte {}: {}", at + 1, what)};
}

// The byte at the starting offset is taken to be the quote without a check. After a failure value
// holds what was read up to there.
Result<std::size_t> read_json_string(std::string_view text, std::size_t at, std::string& value) {
  value.clear();
  std::size_t i = at + 1;
  for (;;) {
    // Plain ASCII runs are copied whole; the loop stops only where a byte needs a look.
    const std::size_t run = i;
    while (i < text.size()) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++i;
    }
    value.append(text, run, i - run);
    if (i >= text.size()) return json_syntax_error(at, "the text ends inside a string");
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"') return i + 1;
    if (c < 0x20) return json_syntax_error(i, "a control character inside a string");
    if (c == '\\') {
      i = TRY(read_escape(text, i, value));
      continue;
    }
    const auto character = decode_utf8_at(text, i);
    if (!character) return json_syntax_error(i, "bytes that are not UTF-8 inside a string");
    value.append(text, i, character->length);
    i += character->length;
  }
}

Result<std::size_t> skip_json_scalar(std::string_view text, std::size_t at) {
  for (const std::string_view literal : {"true", "false", "null"}) {
    // Only the prefix is compared: for trueish the answer is the offset after true, and the caller
    // must judge what follows.
    if (text.substr(at, literal.size()) == literal) return at + literal.size();
  }
  std::size_t i = at;
  const auto digits = [&] {
    const std::size_t first = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    return i - first;
  };
  if (i < text.size() && text[i] == '-') ++i;
  // A leading zero ends the integer part, so 01 is read as 0 and the 1 is left to the caller,
  // whereas -12.5e+3 is taken whole.
  if (i < text.size() && text[i] == '0') {
    ++i;
  } else if (digits() == 0) {
    return json_syntax_error(at, "no JSON value begins here");
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (digits() == 0) return json_syntax_error(i, "a number's fraction has no digits");
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) return json_syntax_error(i, "a number's exponent has no digits");
  }
  return i;
}

}  // namespace yeru
