#include "workspace/encoding/text_decoding.hpp"

#include "core/utf8.hpp"
#include "workspace/encoding/detail/utf8_writer.hpp"
#include "workspace/encoding/gb18030_decoder.hpp"

#include <bit>
#include <cstdint>
#include <optional>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace yeru::workspace {

namespace {

constexpr std::string_view utf8_mark = "\xEF\xBB\xBF";
constexpr std::string_view utf16le_mark = "\xFF\xFE";
constexpr std::string_view utf16be_mark = "\xFE\xFF";

constexpr bool is_high_surrogate(std::uint16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool is_low_surrogate(std::uint16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

std::uint16_t unit_at(const unsigned char* data, std::size_t at, Utf16Order order) {
  return order == Utf16Order::little_endian ? static_cast<std::uint16_t>(data[at] | (data[at + 1] << 8))
                                            : static_cast<std::uint16_t>((data[at] << 8) | data[at + 1]);
}

// Room a step of the UTF-16 loop may write: a block of ASCII or one character.
constexpr std::size_t step_room = detail::Utf8Writer::slack;
constexpr std::size_t ascii_block_units = 8;

// Copies the ASCII units at the start of a block of eight as bytes to `out` and answers how
// many there were (0 when the first is not ASCII). All eight bytes are stored whatever the
// count: the loop has room for them, and what is not ASCII is written over next.
std::size_t copy_ascii_units(const unsigned char* from, Utf16Order order, char* out) {
#if defined(__SSE2__)
  __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
  if (order == Utf16Order::big_endian) block = _mm_or_si128(_mm_srli_epi16(block, 8), _mm_slli_epi16(block, 8));
  const __m128i ascii =
      _mm_cmpeq_epi16(_mm_and_si128(block, _mm_set1_epi16(static_cast<short>(0xFF80))), _mm_setzero_si128());
  const unsigned not_ascii = ~static_cast<unsigned>(_mm_movemask_epi8(ascii)) & 0xFFFFu;  // two bits a unit
  const __m128i bytes = _mm_packus_epi16(_mm_and_si128(block, _mm_set1_epi16(0x7F)), _mm_setzero_si128());
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
  return not_ascii == 0 ? ascii_block_units : static_cast<std::size_t>(std::countr_zero(not_ascii)) / 2;
#else
  std::size_t count = 0;
  while (count < ascii_block_units) {
    const std::uint16_t unit = unit_at(from, 2 * count, order);
    if (unit >= 0x80) break;
    out[count++] = static_cast<char>(unit);
  }
  return count;
#endif
}

}  // namespace

std::string decode_utf16(std::string_view bytes, Utf16Order order) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t units = bytes.size() / 2;
  // A unit gives one to three bytes of UTF-8; Chinese text takes three for each.
  detail::Utf8Writer writer(units * 3 / 2);
  char* out = writer.cursor();
  char* limit = writer.limit();
  std::optional<std::uint16_t> pending_high;
  for (std::size_t i = 0; i < units;) {
    if (static_cast<std::size_t>(limit - out) < step_room) {
      out = writer.room(out, step_room);
      limit = writer.limit();
    }
    if (!pending_high && i + ascii_block_units <= units) {
      const std::size_t count = copy_ascii_units(data + 2 * i, order, out);
      if (count != 0) {
        out += count;
        i += count;
        continue;
      }
    }
    const std::uint16_t unit = unit_at(data, 2 * i, order);
    ++i;
    if (pending_high) {
      if (is_low_surrogate(unit)) {
        out = detail::put_utf8(out, 0x10000 + ((static_cast<char32_t>(*pending_high) - 0xD800) << 10) + (unit - 0xDC00));
        pending_high.reset();
        continue;
      }
      // The high surrogate was unpaired; this unit starts afresh.
      out = detail::put_utf8(out, U'\uFFFD');
      pending_high.reset();
    }
    if (is_high_surrogate(unit)) {
      pending_high = unit;
    } else if (is_low_surrogate(unit)) {
      out = detail::put_utf8(out, U'\uFFFD');
    } else {
      out = detail::put_utf8(out, unit);
    }
  }
  // An unpaired high surrogate and an odd byte at the end are one error together.
  if (pending_high || bytes.size() % 2 != 0) {
    out = writer.room(out, step_room);
    out = detail::put_utf8(out, U'\uFFFD');
  }
  return std::move(writer).finish(out);
}

DecodedText decode_text(std::string_view bytes) {
  if (bytes.starts_with(utf8_mark)) {
    return {std::string(utf8_mark) + to_valid_utf8(bytes.substr(utf8_mark.size())), "UTF-8"};
  }
  if (bytes.starts_with(utf16le_mark)) {
    return {std::string(utf8_mark) + decode_utf16(bytes.substr(2), Utf16Order::little_endian), "UTF-16LE"};
  }
  if (bytes.starts_with(utf16be_mark)) {
    return {std::string(utf8_mark) + decode_utf16(bytes.substr(2), Utf16Order::big_endian), "UTF-16BE"};
  }
  if (is_valid_utf8(bytes)) return {std::string(bytes), "UTF-8"};
  return {decode_gb18030(bytes), "GBK"};
}

DecodedText decode_owned_text(std::string bytes) {
  // Valid UTF-8 decodes to itself, a UTF-8 mark included; the UTF-16 marks are never valid
  // UTF-8, so nothing else can take this way.
  if (is_valid_utf8(bytes)) return {std::move(bytes), "UTF-8"};
  return decode_text(bytes);
}

}  // namespace yeru::workspace
