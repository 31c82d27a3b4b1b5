/*
 * Pulls values out of JSON text one at a time, moving m_at forward without building a tree. A
 * caller opens an object or array, asks for members or items with `first` true once and false
 * afterwards, and reads or skips each value before asking for the next. A failure can leave the
 * cursor in the middle of a value, so reading cannot go on from there. m_depth counts the open
 * brackets, and at_end wants it back at zero.
 */
#include "tool_runtime/detail/json_cursor.hpp"

#include "core/utf8.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <limits>

namespace yeru::tool_runtime::detail {

namespace {

// The first place from `at` that holds a quote, a backslash or a control character; `high`
// is set when a byte above 0x7F comes before it (the text then needs a UTF-8 check). Most of
// a catalog is the text of its strings: they are scanned 16 bytes at a time.
const char* find_string_stop(const char* at, const char* end, bool& high) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control_max = _mm_set1_epi8(0x1F);
  while (end - at >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    // SSE2 has no unsigned "less than" for bytes, but a byte equals its minimum with 0x1F just
    // when it is at most 0x1F: 0x0A stays 0x0A and matches, 0x61 becomes 0x1F and does not.
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, control_max), bytes);
    const __m128i stops =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)), control);
    const unsigned stop_mask = static_cast<unsigned>(_mm_movemask_epi8(stops));
    const unsigned high_mask = static_cast<unsigned>(_mm_movemask_epi8(bytes));
    if (stop_mask != 0) {
      const int index = __builtin_ctz(stop_mask);
      // Only bytes before the stop count, those after it belong to later text: a stop at index 5
      // gives the mask 31, bits 0 to 4.
      high = high || (high_mask & ((1U << index) - 1)) != 0;
      return at + index;
    }
    high = high || high_mask != 0;
    at += 16;
  }
#endif
  // Takes the last bytes, fewer than 16, or the whole text where SSE2 is absent.
  for (; at < end; ++at) {
    const auto c = static_cast<unsigned char>(*at);
    if (c == '"' || c == '\\' || c < 0x20) return at;
    high = high || c >= 0x80;
  }
  return end;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void JsonCursor::skip_space() {
  while (m_at < m_end && (*m_at == ' ' || *m_at == '\n' || *m_at == '\r' || *m_at == '\t')) ++m_at;
}

bool JsonCursor::at_end() {
  skip_space();
  return m_at == m_end && m_depth == 0;
}

bool JsonCursor::open(char bracket) {
  skip_space();
  if (m_at == m_end || *m_at != bracket || m_depth >= max_depth) return false;
  ++m_at;
  ++m_depth;
  return true;
}

// Steps over the comma between values, or over the closing bracket, which undoes the depth added
// by open(). After a comma it returns Next::value without looking for the bracket, so in `[1,]`
// the value reader meets `]` and fails.
JsonCursor::Next JsonCursor::next(bool first, char closing) {
  skip_space();
  if (m_at == m_end) return Next::fail;
  if (*m_at == closing) {
    ++m_at;
    --m_depth;
    return Next::end;
  }
  if (!first) {
    if (*m_at != ',') return Next::fail;
    ++m_at;
    skip_space();
  }
  return Next::value;
}

// `name` may point into m_name, which the next member and skip_value both overwrite, so it must be
// used or copied before moving on.
JsonCursor::Next JsonCursor::next_member(bool first, std::string_view& name) {
  const Next found = next(first, '}');
  if (found != Next::value) return found;
  if (m_at == m_end || *m_at != '"' || !take_string(name, m_name)) return Next::fail;
  skip_space();
  if (m_at == m_end || *m_at != ':') return Next::fail;
  ++m_at;
  return Next::value;
}

JsonCursor::Next JsonCursor::next_item(bool first) { return next(first, ']'); }

bool JsonCursor::take_hex4(std::uint32_t& out) {
  if (m_end - m_at < 4) return false;
  out = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = hex_value(*m_at++);
    if (digit < 0) return false;
    out = out << 4 | static_cast<std::uint32_t>(digit);
  }
  return true;
}

// After a backslash: one escape, decoded onto `out`. A surrogate must come as a pair.
bool JsonCursor::take_escape(std::string& out) {
  if (m_at == m_end) return false;
  switch (*m_at++) {
    case '"': out += '"'; return true;
    case '\\': out += '\\'; return true;
    case '/': out += '/'; return true;
    case 'b': out += '\b'; return true;
    case 'f': out += '\f'; return true;
    case 'n': out += '\n'; return true;
    case 'r': out += '\r'; return true;
    case 't': out += '\t'; return true;
    case 'u': break;
    default: return false;
  }
  std::uint32_t unit = 0;
  // A low half with no high half before it stands for no character.
  if (!take_hex4(unit) || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    std::uint32_t low = 0;
    if (m_end - m_at < 2 || m_at[0] != '\\' || m_at[1] != 'u') return false;
    m_at += 2;
    if (!take_hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
    // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
  }
  append_utf8(out, unit);
  return true;
}

// m_at must be on the opening quote. Without escapes `raw` points into the document and `scratch`
// is untouched; the first escape copies the text so far into `scratch`, and later runs are
// appended. For `ab\ncd`, "ab" is copied, the line feed decoded, then "cd" added. `raw` is valid
// only as long as the buffer it points into.
bool JsonCursor::take_string(std::string_view& raw, std::string& scratch) {
  const char* start = ++m_at;  // past the opening quote
  bool high = false;
  bool escaped = false;
  for (;;) {
    const char* stop = find_string_stop(m_at, m_end, high);
    if (stop == m_end) return false;
    if (escaped) scratch.append(m_at, stop);
    m_at = stop + 1;
    if (*stop == '"') break;
    if (*stop != '\\') return false;  // a control character, which JSON writes escaped
    if (!escaped) scratch.assign(start, stop);
    escaped = true;
    if (!take_escape(scratch)) return false;
  }
  raw = escaped ? std::string_view(scratch) : std::string_view(start, static_cast<std::size_t>(m_at - 1 - start));
  // Escapes only ever give whole characters, so checking the decoded text checks the bytes.
  return !high || is_valid_utf8(raw);
}

bool JsonCursor::read_string(std::string& out) {
  skip_space();
  if (m_at == m_end || *m_at != '"') return false;
  std::string_view raw;
  if (!take_string(raw, out)) return false;
  // After an escape `raw` already is a view of `out`, and there is nothing left to copy.
  if (raw.data() != out.data()) out.assign(raw);
  return true;
}

bool JsonCursor::read_count(std::uint64_t& out) {
  skip_space();
  if (m_at == m_end || !is_digit(*m_at)) return false;
  // JSON allows no leading zero: 0 is read, 01 is refused.
  if (*m_at == '0' && m_at + 1 < m_end && is_digit(m_at[1])) return false;
  std::uint64_t value = 0;
  for (; m_at < m_end && is_digit(*m_at); ++m_at) {
    const auto digit = static_cast<std::uint64_t>(*m_at - '0');
    // Tested before multiplying, so the sum cannot wrap: after 1844674407370955161 a digit 5 gives
    // exactly the 64-bit maximum, a 6 is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
    value = value * 10 + digit;
  }
  if (m_at < m_end && (*m_at == '.' || *m_at == 'e' || *m_at == 'E')) return false;
  out = value;
  return true;
}

bool JsonCursor::take_literal(std::string_view word) {
  if (static_cast<std::size_t>(m_end - m_at) < word.size() || std::string_view(m_at, word.size()) != word) return false;
  m_at += word.size();
  return true;
}

// When the word is absent only white space has been passed, so the caller can go on to read
// another kind of value.
bool JsonCursor::take_null() {
  skip_space();
  return take_literal("null");
}

// An integer of at most 18 digits, which every reader keeps exactly; other numbers are left
// to the detailed reader.
bool JsonCursor::skip_number() {
  if (*m_at == '-') ++m_at;
  const char* digits = m_at;
  while (m_at < m_end && is_digit(*m_at)) ++m_at;
  const auto count = m_at - digits;
  // A lone minus sign has a count of 0, and that test comes first because `digits` may then be the
  // end of the text.
  if (count == 0 || count > 18 || (*digits == '0' && count > 1)) return false;
  return m_at == m_end || (*m_at != '.' && *m_at != 'e' && *m_at != 'E');
}

// Checks the value's syntax while passing over it. The recursion is bounded because open() refuses
// to go deeper than max_depth.
bool JsonCursor::skip_value() {
  skip_space();
  if (m_at == m_end) return false;
  switch (*m_at) {
    case '{': {
      if (!open_object()) return false;
      std::string_view name;
      for (bool first = true;; first = false) {
        const Next member = next_member(first, name);
        if (member != Next::value) return member == Next::end;
        if (!skip_value()) return false;
      }
    }
    case '[': {
      if (!open_array()) return false;
      for (bool first = true;; first = false) {
        const Next item = next_item(first);
        if (item != Next::value) return item == Next::end;
        if (!skip_value()) return false;
      }
    }
    case '"': {
      std::string_view raw;
      // m_name serves as scratch space here, as the text is not kept.
      return take_string(raw, m_name);
    }
    case 't':
      return take_literal("true");
    case 'f':
      return take_literal("false");
    case 'n':
      return take_literal("null");
    default:
      return (*m_at == '-' || is_digit(*m_at)) && skip_number();
  }
}

}  // namespace yeru::tool_runtime::detail
