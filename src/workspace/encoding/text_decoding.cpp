#include "workspace/encoding/text_decoding.hpp"

#include "core/utf8.hpp"
#include "workspace/encoding/detail/utf8_writer.hpp"
#include "workspace/encoding/gb18030_decoder.hpp"

#include <cstdint>
#include <optional>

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

}  // namespace

std::string decode_utf16(std::string_view bytes, Utf16Order order) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t units = bytes.size() / 2;
  // A unit gives one to three bytes of UTF-8; Chinese text takes three for each.
  detail::Utf8Writer out(units * 3 / 2);
  std::optional<std::uint16_t> pending_high;
  for (std::size_t i = 0; i < units; ++i) {
    const std::uint16_t unit = unit_at(data, 2 * i, order);
    if (pending_high) {
      if (is_low_surrogate(unit)) {
        out.code_point(0x10000 + ((static_cast<char32_t>(*pending_high) - 0xD800) << 10) + (unit - 0xDC00));
        pending_high.reset();
        continue;
      }
      // The high surrogate was unpaired; this unit starts afresh.
      out.replacement();
      pending_high.reset();
    }
    if (is_high_surrogate(unit)) {
      pending_high = unit;
    } else if (is_low_surrogate(unit)) {
      out.replacement();
    } else {
      out.code_point(unit);
    }
  }
  // An unpaired high surrogate and an odd byte at the end are one error together.
  if (pending_high || bytes.size() % 2 != 0) out.replacement();
  return std::move(out).finish();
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

}  // namespace yeru::workspace
