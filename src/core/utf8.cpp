#include "core/utf8.hpp"

#include <simdjson.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace yeru {

namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// Bounds of the second byte after a lead byte, and how many continuation bytes follow it;
// `continuations` 0 marks a byte that cannot start a sequence.
struct LeadByte {
  std::uint8_t continuations;
  std::uint8_t second_low;
  std::uint8_t second_high;
};

constexpr LeadByte lead_byte_info(std::uint8_t b) {
  if (b >= 0xC2 && b <= 0xDF) return {1, 0x80, 0xBF};
  if (b == 0xE0) return {2, 0xA0, 0xBF};
  if (b == 0xED) return {2, 0x80, 0x9F};  // no UTF-16 surrogates
  if (b >= 0xE1 && b <= 0xEF) return {2, 0x80, 0xBF};
  if (b == 0xF0) return {3, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {3, 0x80, 0xBF};
  if (b == 0xF4) return {3, 0x80, 0x8F};  // nothing above U+10FFFF
  return {0, 0, 0};
}

// Bytes of the sequence that starts at `at` which form a valid prefix of a character:
// the whole sequence when it is complete and valid (the returned `complete` is true).
struct SequenceCheck {
  std::size_t valid_bytes;
  bool complete;
};

SequenceCheck check_sequence(const unsigned char* data, std::size_t size, std::size_t at) {
  const LeadByte lead = lead_byte_info(data[at]);
  if (lead.continuations == 0) return {0, false};
  std::size_t length = 1;
  for (std::size_t k = 1; k <= lead.continuations; ++k) {
    if (at + k >= size) return {length, false};
    const std::uint8_t byte = data[at + k];
    const std::uint8_t low = k == 1 ? lead.second_low : 0x80;
    const std::uint8_t high = k == 1 ? lead.second_high : 0xBF;
    if (byte < low || byte > high) return {length, false};
    ++length;
  }
  return {length, true};
}

constexpr std::uint64_t high_bits = 0x8080808080808080ULL;

// Skips ASCII eight bytes at a time; most note text is mostly ASCII.
std::size_t skip_ascii(const unsigned char* data, std::size_t size, std::size_t at) {
  while (at + 8 <= size) {
    std::uint64_t word;
    std::memcpy(&word, data + at, sizeof word);
    if (word & high_bits) break;
    at += 8;
  }
  while (at < size && data[at] < 0x80) ++at;
  return at;
}

std::size_t scalar_valid_prefix_length(std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  std::size_t at = 0;
  while (at < size) {
    const std::uint8_t lead = data[at];
    if (lead < 0x80) {
      at = skip_ascii(data, size, at);
      continue;
    }
    // Three- and two-byte characters (all of CJK; Latin, Greek, Cyrillic) get paths of their
    // own, checked without the general table: they make up most non-ASCII note text. Runs of
    // them are checked in loops of their own.
    if ((lead & 0xF0) == 0xE0) {
      do {
        if (size - at < 3) return at;
        const std::uint8_t first = data[at];
        const std::uint8_t second = data[at + 1];
        const std::uint8_t second_low = first == 0xE0 ? 0xA0 : 0x80;   // no overlong forms
        const std::uint8_t second_high = first == 0xED ? 0x9F : 0xBF;  // no surrogates
        if (second < second_low || second > second_high || (data[at + 2] & 0xC0) != 0x80) return at;
        at += 3;
      } while (at < size && (data[at] & 0xF0) == 0xE0);
      continue;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
      do {
        if (size - at < 2 || (data[at + 1] & 0xC0) != 0x80) return at;
        at += 2;
      } while (at < size && data[at] >= 0xC2 && data[at] <= 0xDF);
      continue;
    }
    const SequenceCheck check = check_sequence(data, size, at);
    if (!check.complete) return at;
    at += check.valid_bytes;
  }
  return size;
}

// Below this length the scalar check answers before simdjson's dispatch and block set-up
// would have: file names and short fields stay on it.
constexpr std::size_t simd_check_threshold = 64;

// Long text is checked a block at a time, so that text which is not UTF-8 (a GBK note) is
// told apart after one block rather than after the whole file.
constexpr std::size_t simd_block_size = 64 * 1024;

bool is_continuation(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

// Where the block starting at `at` ends: on a byte that is not a continuation byte, so that
// no character of valid text is cut (valid text never holds four of them in a row; text
// that does is invalid wherever it is cut, and some block says so).
std::size_t block_end(const unsigned char* data, std::size_t size, std::size_t at) {
  std::size_t end = at + simd_block_size;
  if (end >= size) return size;
  for (int back = 0; back < 3 && is_continuation(data[end]); ++back) --end;
  return end;
}

// The start of the first block that is not valid UTF-8 on its own, or the size when every
// block is. Blocks cut between characters are valid together exactly when each is valid,
// so the text before that block is valid. simdjson picks the widest kernel the processor
// has (AVX-512, AVX2, SSE4.2, NEON) at its first call, with a scalar one where there is none.
std::size_t first_invalid_block(std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t end = block_end(data, bytes.size(), at);
    if (!simdjson::validate_utf8(bytes.data() + at, end - at)) return at;
    at = end;
  }
  return bytes.size();
}

}  // namespace

std::size_t valid_utf8_prefix_length(std::string_view bytes) {
  if (bytes.size() < simd_check_threshold) return scalar_valid_prefix_length(bytes);
  // Only the block where valid text stops is walked byte by byte.
  const std::size_t start = first_invalid_block(bytes);
  if (start == bytes.size()) return start;
  return start + scalar_valid_prefix_length(bytes.substr(start));
}

std::optional<Utf8Char> decode_utf8_at(std::string_view text, std::size_t at) {
  if (at >= text.size()) return std::nullopt;
  const auto* data = reinterpret_cast<const unsigned char*>(text.data());
  if (data[at] < 0x80) return Utf8Char{data[at], 1};
  const SequenceCheck check = check_sequence(data, text.size(), at);
  if (!check.complete) return std::nullopt;
  char32_t code_point = data[at] & (0x7F >> check.valid_bytes);
  for (std::size_t k = 1; k < check.valid_bytes; ++k) code_point = (code_point << 6) | (data[at + k] & 0x3F);
  return Utf8Char{code_point, check.valid_bytes};
}

bool is_valid_utf8(std::string_view bytes) {
  if (bytes.size() < simd_check_threshold) return scalar_valid_prefix_length(bytes) == bytes.size();
  return first_invalid_block(bytes) == bytes.size();
}

std::string to_valid_utf8(std::string_view bytes) {
  std::size_t valid = valid_utf8_prefix_length(bytes);
  if (valid == bytes.size()) return std::string(bytes);

  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  std::string out;
  out.reserve(size + 16);
  out.append(bytes.substr(0, valid));
  std::size_t at = valid;
  while (at < size) {
    if (data[at] < 0x80) {
      const std::size_t end = skip_ascii(data, size, at);
      out.append(bytes.substr(at, end - at));
      at = end;
      continue;
    }
    const SequenceCheck check = check_sequence(data, size, at);
    if (check.complete) {
      out.append(bytes.substr(at, check.valid_bytes));
      at += check.valid_bytes;
    } else {
      out.append(replacement_character);
      at += check.valid_bytes == 0 ? 1 : check.valid_bytes;
    }
  }
  return out;
}

void append_utf8(std::string& out, char32_t code_point) {
  auto cp = static_cast<std::uint32_t>(code_point);
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;  // not a scalar value
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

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
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const auto last = decode_utf8_at(text, start);
    if (!last || start + last->length != text.size() || !is_white_space(last->code_point)) break;
    text.remove_suffix(last->length);
  }
  return text;
}

std::string first_characters(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t taken = 0; taken < count && end < text.size(); ++taken) {
    const std::size_t length = sequence_length(static_cast<unsigned char>(text[end]));
    end += length == 0 ? 1 : length;
  }
  return std::string(text.substr(0, std::min(end, text.size())));
}

}  // namespace yeru
