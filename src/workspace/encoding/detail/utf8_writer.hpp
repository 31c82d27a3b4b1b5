#pragma once
// The output side of the text decoders.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace yeru::workspace::detail {

// Stores one Unicode scalar value as UTF-8 at `out` and answers the end of what it wrote.
// Four bytes are always stored (the caller has room for them); only the character's own
// count is kept.
inline char* put_utf8(char* out, char32_t cp) {
  std::uint8_t bytes[4];
  std::size_t length;
  if (cp < 0x80) {
    bytes[0] = static_cast<std::uint8_t>(cp);
    length = 1;
  } else if (cp < 0x800) {
    bytes[0] = static_cast<std::uint8_t>(0xC0 | (cp >> 6));
    bytes[1] = static_cast<std::uint8_t>(0x80 | (cp & 0x3F));
    length = 2;
  } else if (cp < 0x10000) {
    bytes[0] = static_cast<std::uint8_t>(0xE0 | (cp >> 12));
    bytes[1] = static_cast<std::uint8_t>(0x80 | ((cp >> 6) & 0x3F));
    bytes[2] = static_cast<std::uint8_t>(0x80 | (cp & 0x3F));
    length = 3;
  } else {
    bytes[0] = static_cast<std::uint8_t>(0xF0 | (cp >> 18));
    bytes[1] = static_cast<std::uint8_t>(0x80 | ((cp >> 12) & 0x3F));
    bytes[2] = static_cast<std::uint8_t>(0x80 | ((cp >> 6) & 0x3F));
    bytes[3] = static_cast<std::uint8_t>(0x80 | (cp & 0x3F));
    length = 4;
  }
  std::memcpy(out, bytes, sizeof bytes);
  return out + length;
}

// Writes decoded text into a buffer that grows in large steps. A character costs one
// capacity check and one four-byte store: byte-by-byte appends would each reload the
// buffer's state, since a char store may alias anything.
class Utf8Writer {
 public:
  // Room kept past the limit, so that a step of a decoder's inner loop may store up to this
  // many bytes (a character as four bytes, a block of ASCII) whatever it keeps of them.
  static constexpr std::size_t slack = 16;

  // `expected` is the likely size of the text; the buffer grows past it when needed.
  explicit Utf8Writer(std::size_t expected) {
    m_text.resize(expected + slack);
    m_end = m_text.data();
    m_limit = m_text.data() + expected;
  }

  void ascii(const unsigned char* from, std::size_t count) {
    make_room(count);
    std::memcpy(m_end, from, count);
    m_end += count;
  }

  void code_point(char32_t cp) {
    make_room(4);
    m_end = put_utf8(m_end, cp);
  }

  void replacement() { code_point(U'\uFFFD'); }

  // For an inner loop that keeps the write position in a register of its own: `cursor` and
  // `limit` are the writer's state, and `room` takes the loop's position back and answers
  // it again with at least `bytes` of room below the limit (the buffer may have moved).
  char* cursor() const { return m_end; }
  char* limit() const { return m_limit; }
  char* room(char* cursor, std::size_t bytes) {
    m_end = cursor;
    make_room(bytes);
    return m_end;
  }

  // `cursor` is the end of the text when an inner loop wrote last.
  std::string finish(char* cursor) && {
    m_end = cursor;
    return std::move(*this).finish();
  }

  std::string finish() && {
    m_text.resize(used());
    return std::move(m_text);
  }

 private:
  std::size_t used() const { return static_cast<std::size_t>(m_end - m_text.data()); }

  void make_room(std::size_t bytes) {
    if (static_cast<std::size_t>(m_limit - m_end) >= bytes) return;
    const std::size_t kept = used();
    const std::size_t capacity = std::max(2 * (m_text.size() - slack), kept + bytes);
    m_text.resize(capacity + slack);
    m_end = m_text.data() + kept;
    m_limit = m_text.data() + capacity;
  }

  std::string m_text;
  char* m_end;
  char* m_limit;  // m_text's end less the slack
};

}  // namespace yeru::workspace::detail
