#pragma once
// The output side of the text decoders.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

namespace yeru::workspace::detail {

// Writes decoded text into a buffer that grows in large steps: a character costs one
// capacity check, not one per byte as appending to a string would.
class Utf8Writer {
 public:
  // `expected` is the likely size of the text; the buffer grows past it when needed.
  explicit Utf8Writer(std::size_t expected) {
    m_text.resize(expected + max_character);
    m_end = m_text.data();
  }

  void ascii(const unsigned char* from, std::size_t count) {
    make_room(count);
    std::memcpy(m_end, from, count);
    m_end += count;
  }
  void code_point(char32_t cp) {
    make_room(max_character);
    if (cp < 0x80) {
      put(cp);
    } else if (cp < 0x800) {
      put(0xC0 | (cp >> 6));
      put(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      put(0xE0 | (cp >> 12));
      put(0x80 | ((cp >> 6) & 0x3F));
      put(0x80 | (cp & 0x3F));
    } else {
      put(0xF0 | (cp >> 18));
      put(0x80 | ((cp >> 12) & 0x3F));
      put(0x80 | ((cp >> 6) & 0x3F));
      put(0x80 | (cp & 0x3F));
    }
  }
  void replacement() { code_point(U'\uFFFD'); }

  std::string finish() && {
    m_text.resize(used());
    return std::move(m_text);
  }

 private:
  static constexpr std::size_t max_character = 4;

  std::size_t used() const { return static_cast<std::size_t>(m_end - m_text.data()); }
  void make_room(std::size_t bytes) {
    if (m_text.size() - used() >= bytes) return;
    const std::size_t kept = used();
    m_text.resize(std::max(m_text.size() * 2, kept + bytes));
    m_end = m_text.data() + kept;
  }

  void put(char32_t byte) { *m_end++ = static_cast<char>(byte); }

  std::string m_text;
  char* m_end;
};

}  // namespace yeru::workspace::detail
