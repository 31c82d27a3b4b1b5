/*
 * Trims Unicode white space from both ends of a text and cuts a text to a number of characters,
 * working on UTF-8 bytes without splitting a well-formed character.
 */
#include "lan_share/share_text.hpp"

#include "core/utf8.hpp"

#include <algorithm>

namespace yeru::lan_share {

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Judges by the lead byte alone; 0 means a byte that cannot start a character.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

}  // namespace

std::string_view trim_whitespace(std::string_view text) {
  while (!text.empty()) {
    const auto first = decode_utf8_at(text, 0);
    if (!first || !is_white_space(first->code_point)) break;
    text.remove_prefix(first->length);
  }
  while (!text.empty()) {
    // Steps back over at most three continuation bytes: for "a" and U+3000 (E3 80 80), from index
    // 3 to 1.
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const auto last = decode_utf8_at(text, start);
    // A character that ends before the text does means stray bytes follow it, so trimming stops.
    if (!last || start + last->length != text.size() || !is_white_space(last->code_point)) break;
    text.remove_suffix(last->length);
  }
  return text;
}

std::string first_characters(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t taken = 0; taken < count && end < text.size(); ++taken) {
    const std::size_t length = sequence_length(static_cast<unsigned char>(text[end]));
    // An impossible lead byte counts as one character, so the loop always advances.
    end += length == 0 ? 1 : length;
  }
  // A sequence cut off at the end of the text can push `end` past it.
  return std::string(text.substr(0, std::min(end, text.size())));
}

}  // namespace yeru::lan_share
