#pragma once
// The output side of the text decoders.

#include <cstddef>
#include <cstring>
#include <string>

namespace yeru::workspace::detail {

// Writes decoded text into a buffer sized once for the decoder's worst case, so that no
// character pays for a capacity check. The decoder guarantees the bound.
class Utf8Writer {
 public:
  explicit Utf8Writer(std::size_t max_bytes) {
    m_text.resize(max_bytes);
    m_end = m_text.data();
  }

  void ascii(const unsigned char* from, std::size_t count) {
    std::memcpy(m_end, from, count);
    m_end += count;
  }
  void code_point(char32_t cp) {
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
    m_text.resize(static_cast<std::size_t>(m_end - m_text.data()));
    return std::move(m_text);
  }

 private:
  void put(char32_t byte) { *m_end++ = static_cast<char>(byte); }

  std::string m_text;
  char* m_end;
};

}  // namespace yeru::workspace::detail
