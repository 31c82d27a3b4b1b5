#pragma once
// Flat tables for the gb18030 decoder's inner loop, built once on first use from the
// standard's indexes, read-only after that and shared by every thread: a two-byte code is
// one load with its UTF-8 already worked out (instead of a trail check, a pointer sum, an
// index load and an encoding step), and a four-byte code in the BMP one load of its code
// point (instead of a binary search of the ranges).

#include <bit>
#include <cstdint>

namespace yeru::workspace::detail {

// An entry's four bytes, as they lie in memory, are the character's UTF-8 (three bytes at
// most: every two-byte code is in the BMP) and then its length, so that the entry is stored
// whole and the length kept; 0 where the pair is no two-byte code of the index (an invalid
// lead or trail, a digit trail that starts a four-byte code, an unmapped pointer).
using Gb18030TwoByteEntry = std::uint32_t;

inline std::uint32_t gb18030_entry_length(Gb18030TwoByteEntry entry) {
  if constexpr (std::endian::native == std::endian::little) return entry >> 24;
  return entry & 0xFF;
}

// Indexed by gb18030_two_byte_slot(lead, trail) for every lead from 0x80 to 0xFF.
const Gb18030TwoByteEntry* gb18030_two_byte_table();

inline std::uint32_t gb18030_two_byte_slot(std::uint8_t lead, std::uint8_t trail) {
  return (static_cast<std::uint32_t>(lead & 0x7F) << 8) | trail;
}

// The four-byte pointers that map into the BMP: 0 to this one.
inline constexpr std::uint32_t gb18030_last_bmp_pointer = 39419;

// The one pointer of the BMP that the standard maps outside the ranges table.
inline constexpr std::uint32_t gb18030_exception_pointer = 7457;
inline constexpr std::uint16_t gb18030_exception_code_point = 0xE7C7;

// The code point of each four-byte pointer up to gb18030_last_bmp_pointer (each has one).
const std::uint16_t* gb18030_four_byte_bmp_table();

}  // namespace yeru::workspace::detail
