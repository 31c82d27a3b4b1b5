/*
 * Writes JSON text straight into a caller's string, appending and never clearing it.
 * append_json_value walks a value recursively and hands strings and keys to append_json_string
 * once they have passed the UTF-8 check; floats, binary values and broken strings go to dump_json
 * instead. The writer and json_string_size both scan eight bytes at a time with word_needs_escape
 * and look at single bytes only when a word is flagged or fewer than eight remain.
 * byte_needs_escape, escape_growth and append_escape describe the same set of bytes and must
 * change together, or the size would no longer match the text.
 */
#include "core/json_text.hpp"

#include "core/utf8.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace yeru {

namespace {

// Whether any of the eight bytes is a control character, a quote or a backslash (the
// zero-byte test on words: no byte is ever missed, which is all that is asked of it).
bool word_needs_escape(std::uint64_t word) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t highs = 0x8080808080808080ULL;
  const auto has_zero_byte = [](std::uint64_t value) { return ((value - ones) & ~value & highs) != 0; };
  // Subtracting 0x20 sets the top bit of a byte below it: 0x1F gives 0xFF, while 'A' (0x41) gives
  // 0x21. ~word drops bytes from 0x80 up, so UTF-8 text is not flagged for them. A borrow into the
  // next byte starts only at a byte that really is below 0x20, so it cannot flag a word without
  // one.
  const bool below_space = ((word - ones * 0x20) & ~word & highs) != 0;
  // XOR turns each matching byte into zero, so one zero test serves both characters.
  return below_space || has_zero_byte(word ^ (ones * '"')) || has_zero_byte(word ^ (ones * '\\'));
}

bool byte_needs_escape(unsigned char byte) { return byte < 0x20 || byte == '"' || byte == '\\'; }

// The bytes an escape adds to the one it replaces (append_escape's forms).
std::size_t escape_growth(unsigned char byte) {
  switch (byte) {
    case '"':
    case '\\':
    case '\b':
    case '\f':
    case '\n':
    case '\r':
    case '\t': return 1;
    default: return byte < 0x20 ? 5 : 0;
  }
}

void append_escape(std::string& out, unsigned char byte) {
  static constexpr char hex[] = "0123456789abcdef";
  switch (byte) {
    case '"': out.append("\\\""); break;
    case '\\': out.append("\\\\"); break;
    case '\b': out.append("\\b"); break;
    case '\f': out.append("\\f"); break;
    case '\n': out.append("\\n"); break;
    case '\r': out.append("\\r"); break;
    case '\t': out.append("\\t"); break;
    default:
      out.append("\\u00");
      out.push_back(hex[byte >> 4]);
      out.push_back(hex[byte & 0xF]);
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  const std::size_t size = text.size();
  std::size_t run = 0;  // start of the bytes not yet copied
  std::size_t i = 0;
  while (i < size) {
    if (i + 8 <= size) {
      std::uint64_t word = 0;
      std::memcpy(&word, text.data() + i, sizeof word);
      if (!word_needs_escape(word)) {
        i += 8;
        continue;
      }
    }
    const std::size_t end = std::min(size, i + 8);
    for (; i < end; ++i) {
      const auto byte = static_cast<unsigned char>(text[i]);
      // Untouched bytes only move i; run stays behind until an escape flushes them. For ab"c the
      // quote at 2 copies ab, writes the escape and sets run to 3, and the last append copies c.
      if (!byte_needs_escape(byte)) continue;
      out.append(text.substr(run, i - run));
      append_escape(out, byte);
      run = i + 1;
    }
  }
  out.append(text.substr(run));
  out.push_back('"');
}

std::size_t json_string_size(std::string_view text) {
  std::size_t size = text.size() + 2;  // the quotes
  const std::size_t length = text.size();
  std::size_t i = 0;
  while (i + 8 <= length) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + i, sizeof word);
    if (word_needs_escape(word)) {
      for (std::size_t k = i; k < i + 8; ++k) size += escape_growth(static_cast<unsigned char>(text[k]));
    }
    i += 8;
  }
  for (; i < length; ++i) size += escape_growth(static_cast<unsigned char>(text[i]));
  return size;
}

void append_json_number(std::string& out, std::uint64_t number) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
}

namespace {

void append_string_value(std::string& out, const std::string& text) {
  if (is_valid_utf8(text)) {
    // A long text (a note) is most of its answer: room for it at once, not in doublings.
    out.reserve(out.size() + text.size() + 2);
    append_json_string(out, text);
  } else {
    out.append(dump_json(Json(text)));
  }
}

}  // namespace

bool append_json_value(std::string& out, const Json& value, std::size_t max_depth) {
  switch (value.type()) {
    case Json::value_t::null:
      out.append("null");
      return true;
    case Json::value_t::boolean:
      out.append(value.get<bool>() ? "true" : "false");
      return true;
    case Json::value_t::number_unsigned:
      append_json_number(out, value.get<std::uint64_t>());
      return true;
    case Json::value_t::number_integer: {
      char digits[24];
      out.append(digits, std::to_chars(digits, digits + sizeof digits, value.get<std::int64_t>()).ptr);
      return true;
    }
    case Json::value_t::string:
      append_string_value(out, value.get_ref<const std::string&>());
      return true;
    case Json::value_t::array: {
      // An array costs a level even when empty: with max_depth 1, [1,2] is written but [[]] is
      // refused. Scalars cost none.
      if (max_depth == 0) return false;
      out.push_back('[');
      bool first = true;
      for (const auto& element : value) {
        if (!first) out.push_back(',');
        first = false;
        if (!append_json_value(out, element, max_depth - 1)) return false;
      }
      out.push_back(']');
      return true;
    }
    case Json::value_t::object: {
      if (max_depth == 0) return false;
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        append_string_value(out, key);
        out.push_back(':');
        if (!append_json_value(out, member, max_depth - 1)) return false;
      }
      out.push_back('}');
      return true;
    }
    case Json::value_t::number_float:
    case Json::value_t::binary:
    case Json::value_t::discarded:
      break;
  }
  out.append(dump_json(value));
  return true;
}

}  // namespace yeru
