/*
 * Expands the compact gb18030 indexes into two flat tables that the decoder can index directly.
 * Each builder runs on the first call of its accessor, which then hands out a pointer to the same
 * table. The two-byte table holds ready UTF-8, the four-byte one plain code points.
 */
#include "workspace/encoding/detail/gb18030_lookup.hpp"

#include "workspace/encoding/detail/gb18030_index.hpp"
#include "workspace/encoding/detail/utf8_writer.hpp"

#include <array>
#include <cstring>
#include <memory>

namespace yeru::workspace::detail {

namespace {

constexpr std::size_t two_byte_slots = 128 * 256;

Gb18030TwoByteEntry entry_of(char32_t code_point) {
  char bytes[4] = {};
  // The length goes in after put_utf8, which stores all four bytes. U+4E00 becomes E4 B8 80 03.
  bytes[3] = static_cast<char>(put_utf8(bytes, code_point) - bytes);
  Gb18030TwoByteEntry entry;
  std::memcpy(&entry, bytes, sizeof entry);
  return entry;
}

std::unique_ptr<std::array<Gb18030TwoByteEntry, two_byte_slots>> build_two_byte_table() {
  auto table = std::make_unique<std::array<Gb18030TwoByteEntry, two_byte_slots>>();
  table->fill(0);
  for (std::uint32_t lead = 0x81; lead <= 0xFE; ++lead) {
    for (std::uint32_t trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail == 0x7F) continue;
      // Trails above the skipped 0x7F move down by one, giving 190 offsets without a gap: 0x7E is
      // 62, 0x80 is 63, 0xFE is 189. Lead 0x82 with trail 0x40 is pointer 190.
      const std::uint32_t pointer = (lead - 0x81) * 190 + (trail - (trail < 0x7F ? 0x40 : 0x41));
      const std::uint16_t code_point = gb18030_index[pointer];
      if (code_point == 0) continue;
      const auto slot = gb18030_two_byte_slot(static_cast<std::uint8_t>(lead), static_cast<std::uint8_t>(trail));
      (*table)[slot] = entry_of(code_point);
    }
  }
  return table;
}

// Each range maps the pointers from its own up to the next range's to consecutive code
// points; the table is filled range by range, in one pass.
std::unique_ptr<std::array<std::uint16_t, gb18030_last_bmp_pointer + 1>> build_four_byte_bmp_table() {
  auto table = std::make_unique<std::array<std::uint16_t, gb18030_last_bmp_pointer + 1>>();
  for (std::size_t i = 0; i < gb18030_ranges.size(); ++i) {
    const Gb18030Range& range = gb18030_ranges[i];
    // The last range has no successor, so it runs through gb18030_last_bmp_pointer itself.
    const std::uint32_t end = i + 1 < gb18030_ranges.size() ? gb18030_ranges[i + 1].pointer : gb18030_last_bmp_pointer + 1;
    // This also fills the exception's slot, so the separate assignment has to come after the loop.
    for (std::uint32_t pointer = range.pointer; pointer < end; ++pointer) {
      (*table)[pointer] = static_cast<std::uint16_t>(range.code_point + (pointer - range.pointer));
    }
  }
  // The standard maps this pointer on its own, outside the ranges table.
  (*table)[gb18030_exception_pointer] = gb18030_exception_code_point;
  return table;
}

}  // namespace

const Gb18030TwoByteEntry* gb18030_two_byte_table() {
  // A local static is initialised once even when several threads arrive together, and it keeps the
  // returned pointer valid until the program exits.
  static const auto table = build_two_byte_table();
  return table->data();
}

const std::uint16_t* gb18030_four_byte_bmp_table() {
  static const auto table = build_four_byte_bmp_table();
  return table->data();
}

}  // namespace yeru::workspace::detail
