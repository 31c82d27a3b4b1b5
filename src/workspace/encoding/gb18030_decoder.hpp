#pragma once
// The Encoding Standard's gb18030 decoder (its "GBK" label decodes the same way): one- and
// two-byte GBK, four-byte GB 18030 sequences through the ranges index, and the standard's
// error recovery, where each error becomes one U+FFFD and the bytes that did not belong to
// the broken sequence are decoded again.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace yeru::workspace {

// Decodes the whole input as gb18030 into UTF-8, replacing errors with U+FFFD.
std::string decode_gb18030(std::string_view bytes);

// The code point of a two-byte pointer ((lead - 0x81) * 190 + trail offset), if it has one.
std::optional<char32_t> gb18030_index_code_point(std::uint32_t pointer);

// The code point of a four-byte pointer, if it has one (the standard's "index gb18030 ranges
// code point").
std::optional<char32_t> gb18030_ranges_code_point(std::uint32_t pointer);

}  // namespace yeru::workspace
