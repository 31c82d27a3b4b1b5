#include "workspace/encoding/gb18030_decoder.hpp"

#include "workspace/encoding/detail/gb18030_index.hpp"
#include "workspace/encoding/detail/gb18030_lookup.hpp"
#include "workspace/encoding/detail/utf8_writer.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace yeru::workspace {

namespace {

// Four-byte pointers: up to detail::gb18030_last_bmp_pointer the ranges table, from
// supplementary_base on the planes above the BMP, nothing between and nothing past the last.
constexpr std::uint32_t supplementary_base = 189000;
constexpr std::uint32_t last_supplementary_pointer = 1237575;

constexpr bool in_range(std::uint8_t byte, std::uint8_t low, std::uint8_t high) { return byte >= low && byte <= high; }

constexpr bool is_lead(std::uint8_t byte) { return in_range(byte, 0x81, 0xFE); }
constexpr bool is_digit(std::uint8_t byte) { return in_range(byte, 0x30, 0x39); }

std::uint32_t four_byte_pointer(std::uint8_t b1, std::uint8_t b2, std::uint8_t b3, std::uint8_t b4) {
  return (b1 - 0x81u) * (10u * 126u * 10u) + (b2 - 0x30u) * (10u * 126u) + (b3 - 0x81u) * 10u + (b4 - 0x30u);
}

// Room a step of the decoder's loop may write: a block of ASCII or one character.
constexpr std::size_t step_room = 16;

// Copies the ASCII bytes at the start of `from` (which starts with one) to `out`, up to a
// block at a time, and answers how many there were. The whole block is stored whatever its
// count: the loop has room for it, and what is not ASCII is written over next.
std::size_t copy_ascii_block(const unsigned char* from, std::size_t left, char* out) {
#if defined(__SSE2__)
  if (left >= 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), block);
    const auto high_bits = static_cast<unsigned>(_mm_movemask_epi8(block));
    return high_bits == 0 ? 16 : static_cast<std::size_t>(std::countr_zero(high_bits));
  }
#else
  if (left >= 8) {
    std::uint64_t word;
    std::memcpy(&word, from, sizeof word);
    std::memcpy(out, &word, sizeof word);
    if ((word & 0x8080808080808080ULL) == 0) return 8;
  }
#endif
  *out = static_cast<char>(*from);
  return 1;
}

// Where the input goes on after one step and where the output ends.
struct Step {
  std::size_t next;
  char* out;
};

// One step of the standard's decoder at a byte that starts neither ASCII, a mapped two-byte
// code nor a four-byte code in the BMP: U+20AC, a four-byte code above the BMP, or an error.
Step decode_other(const unsigned char* data, std::size_t size, std::size_t at, char* out) {
  constexpr char32_t replacement = U'\uFFFD';
  const std::uint8_t first = data[at];
  if (first == 0x80) return {at + 1, detail::put_utf8(out, U'\u20AC')};
  // 0xFF, or a lead at the end of the input
  if (!is_lead(first) || at + 1 >= size) return {at + 1, detail::put_utf8(out, replacement)};
  const std::uint8_t second = data[at + 1];
  if (!is_digit(second)) {
    // A two-byte code of the index would have been taken by the table: this one has no
    // character. An ASCII trail is decoded again on its own.
    return {at + (second < 0x80 ? 1 : 2), detail::put_utf8(out, replacement)};
  }
  // A four-byte sequence: lead, digit, lead, digit. Input that ends inside it is one error.
  if (at + 2 >= size) return {size, detail::put_utf8(out, replacement)};
  const std::uint8_t third = data[at + 2];
  // The digit and what follows it are decoded again.
  if (!is_lead(third)) return {at + 1, detail::put_utf8(out, replacement)};
  if (at + 3 >= size) return {size, detail::put_utf8(out, replacement)};
  const std::uint8_t fourth = data[at + 3];
  // The second, third and fourth bytes are decoded again.
  if (!is_digit(fourth)) return {at + 1, detail::put_utf8(out, replacement)};
  const auto code_point = gb18030_ranges_code_point(four_byte_pointer(first, second, third, fourth));
  return {at + 4, detail::put_utf8(out, code_point.value_or(replacement))};
}

}  // namespace

std::optional<char32_t> gb18030_index_code_point(std::uint32_t pointer) {
  if (pointer >= detail::gb18030_index.size()) return std::nullopt;
  const std::uint16_t code_point = detail::gb18030_index[pointer];
  if (code_point == 0) return std::nullopt;
  return code_point;
}

std::optional<char32_t> gb18030_ranges_code_point(std::uint32_t pointer) {
  if ((pointer > detail::gb18030_last_bmp_pointer && pointer < supplementary_base) || pointer > last_supplementary_pointer) {
    return std::nullopt;
  }
  if (pointer >= supplementary_base) return static_cast<char32_t>(0x10000 + (pointer - supplementary_base));
  if (pointer == detail::gb18030_exception_pointer) return detail::gb18030_exception_code_point;
  const auto& ranges = detail::gb18030_ranges;
  // The last range that starts at or before the pointer; the first starts at 0.
  const auto next = std::upper_bound(ranges.begin(), ranges.end(), pointer,
                                     [](std::uint32_t p, const detail::Gb18030Range& range) { return p < range.pointer; });
  const auto& range = *(next - 1);
  return static_cast<char32_t>(range.code_point + (pointer - range.pointer));
}

std::string decode_gb18030(std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  const detail::Gb18030TwoByteEntry* two_byte = detail::gb18030_two_byte_table();
  // Chinese text grows by half: two bytes become one three-byte character.
  detail::Utf8Writer writer(size + size / 2);
  char* out = writer.cursor();
  char* limit = writer.limit();
  std::size_t at = 0;
  while (at < size) {
    if (static_cast<std::size_t>(limit - out) < step_room) {
      out = writer.room(out, step_room);
      limit = writer.limit();
    }
    const std::uint8_t first = data[at];
    if (first < 0x80) {
      const std::size_t count = copy_ascii_block(data + at, size - at, out);
      out += count;
      at += count;
      continue;
    }
    // Most of the rest is two-byte codes: one table load each.
    if (at + 1 < size) {
      const detail::Gb18030TwoByteEntry entry = two_byte[detail::gb18030_two_byte_slot(first, data[at + 1])];
      if (entry != 0) {
        std::memcpy(out, &entry, sizeof entry);
        out += detail::gb18030_entry_length(entry);
        at += 2;
        continue;
      }
    }
    // Then four-byte codes in the BMP (what GBK lacks: other scripts, rare characters).
    if (at + 3 < size && is_lead(first) && is_digit(data[at + 1]) && is_lead(data[at + 2]) && is_digit(data[at + 3])) {
      const std::uint32_t pointer = four_byte_pointer(first, data[at + 1], data[at + 2], data[at + 3]);
      if (pointer <= detail::gb18030_last_bmp_pointer) {
        out = detail::put_utf8(out, detail::gb18030_four_byte_bmp_table()[pointer]);
        at += 4;
        continue;
      }
    }
    const Step step = decode_other(data, size, at, out);
    at = step.next;
    out = step.out;
  }
  return std::move(writer).finish(out);
}

}  // namespace yeru::workspace
