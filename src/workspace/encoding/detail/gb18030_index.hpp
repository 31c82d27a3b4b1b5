#pragma once
// The Encoding Standard's gb18030 indexes, converted by tools/gb18030/convert_index.py.

#include <array>
#include <cstdint>

namespace yeru::workspace::detail {

inline constexpr std::size_t gb18030_index_size = 126 * 190;
inline constexpr std::size_t gb18030_range_count = 206;

struct Gb18030Range {
  std::uint32_t pointer;
  std::uint16_t code_point;
};

extern const std::array<std::uint16_t, gb18030_index_size> gb18030_index;
extern const std::array<Gb18030Range, gb18030_range_count> gb18030_ranges;

}  // namespace yeru::workspace::detail
