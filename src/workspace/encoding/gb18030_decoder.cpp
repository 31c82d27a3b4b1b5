#include "workspace/encoding/gb18030_decoder.hpp"

#include "workspace/encoding/detail/gb18030_index.hpp"
#include "workspace/encoding/detail/utf8_writer.hpp"

#include <algorithm>
#include <cstring>

namespace yeru::workspace {

namespace {

// Four-byte pointers: below this the ranges table, from supplementary_base on the planes
// above the BMP, nothing between and nothing past the last.
constexpr std::uint32_t last_bmp_pointer = 39419;
constexpr std::uint32_t supplementary_base = 189000;
constexpr std::uint32_t last_supplementary_pointer = 1237575;

constexpr bool in_range(std::uint8_t byte, std::uint8_t low, std::uint8_t high) { return byte >= low && byte <= high; }

constexpr bool is_lead(std::uint8_t byte) { return in_range(byte, 0x81, 0xFE); }
constexpr bool is_digit(std::uint8_t byte) { return in_range(byte, 0x30, 0x39); }

// The two-byte pointer of a lead and a trail, or none for a trail outside the index.
std::optional<std::uint32_t> two_byte_pointer(std::uint8_t lead, std::uint8_t trail) {
  if (!in_range(trail, 0x40, 0x7E) && !in_range(trail, 0x80, 0xFE)) return std::nullopt;
  const std::uint32_t offset = trail < 0x7F ? 0x40 : 0x41;
  return (lead - 0x81u) * 190u + (trail - offset);
}

std::uint32_t four_byte_pointer(std::uint8_t b1, std::uint8_t b2, std::uint8_t b3, std::uint8_t b4) {
  return (b1 - 0x81u) * (10u * 126u * 10u) + (b2 - 0x30u) * (10u * 126u) + (b3 - 0x81u) * 10u + (b4 - 0x30u);
}

// The end of a run of ASCII bytes, found eight at a time while they last.
std::size_t ascii_run_end(const unsigned char* data, std::size_t size, std::size_t at) {
  while (at + 8 <= size) {
    std::uint64_t word;
    std::memcpy(&word, data + at, sizeof word);
    if (word & 0x8080808080808080ULL) break;
    at += 8;
  }
  while (at < size && data[at] < 0x80) ++at;
  return at;
}

}  // namespace

std::optional<char32_t> gb18030_index_code_point(std::uint32_t pointer) {
  if (pointer >= detail::gb18030_index.size()) return std::nullopt;
  const std::uint16_t code_point = detail::gb18030_index[pointer];
  if (code_point == 0) return std::nullopt;
  return code_point;
}

std::optional<char32_t> gb18030_ranges_code_point(std::uint32_t pointer) {
  if ((pointer > last_bmp_pointer && pointer < supplementary_base) || pointer > last_supplementary_pointer) {
    return std::nullopt;
  }
  if (pointer >= supplementary_base) return static_cast<char32_t>(0x10000 + (pointer - supplementary_base));
  // The standard maps this pointer on its own, outside the ranges table.
  if (pointer == 7457) return U'\uE7C7';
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
  // Chinese text grows by half: two bytes become one three-byte character.
  detail::Utf8Writer out(size + size / 2);
  std::size_t at = 0;
  while (at < size) {
    const std::uint8_t first = data[at];
    if (first < 0x80) {
      const std::size_t end = ascii_run_end(data, size, at);
      out.ascii(data + at, end - at);
      at = end;
      continue;
    }
    if (first == 0x80) {
      out.code_point(U'\u20AC');
      ++at;
      continue;
    }
    if (!is_lead(first) || at + 1 >= size) {  // 0xFF, or a lead at the end of the input
      out.replacement();
      ++at;
      continue;
    }
    const std::uint8_t second = data[at + 1];
    if (!is_digit(second)) {
      const auto pointer = two_byte_pointer(first, second);
      const auto code_point = pointer ? gb18030_index_code_point(*pointer) : std::nullopt;
      if (code_point) {
        out.code_point(*code_point);
        at += 2;
      } else {
        out.replacement();
        at += second < 0x80 ? 1 : 2;  // an ASCII trail is decoded again on its own
      }
      continue;
    }
    // A four-byte sequence: lead, digit, lead, digit. Input that ends inside it is one error.
    if (at + 2 >= size) {
      out.replacement();
      break;
    }
    const std::uint8_t third = data[at + 2];
    if (!is_lead(third)) {
      out.replacement();
      at += 1;  // the digit and what follows it are decoded again
      continue;
    }
    if (at + 3 >= size) {
      out.replacement();
      break;
    }
    const std::uint8_t fourth = data[at + 3];
    if (!is_digit(fourth)) {
      out.replacement();
      at += 1;  // the second, third and fourth bytes are decoded again
      continue;
    }
    const auto code_point = gb18030_ranges_code_point(four_byte_pointer(first, second, third, fourth));
    if (code_point) {
      out.code_point(*code_point);
    } else {
      out.replacement();
    }
    at += 4;
  }
  return std::move(out).finish();
}

}  // namespace yeru::workspace
