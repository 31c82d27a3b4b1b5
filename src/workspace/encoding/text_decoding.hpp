#pragma once
// Bytes of a whole file to text, with the encoding they were read as. Notes come as UTF-8,
// UTF-16 with a byte-order mark, or legacy GBK; the label tells the front end which, so
// that it can say so (and warn before saving a GBK note back as UTF-8).

#include <string>
#include <string_view>

namespace yeru::workspace {

enum class Utf16Order { little_endian, big_endian };

struct DecodedText {
  std::string text;           // UTF-8
  std::string_view encoding;  // "UTF-8", "UTF-16LE", "UTF-16BE" or "GBK"
};

// In order: a UTF-8 mark, a UTF-16LE or UTF-16BE mark, valid UTF-8, and otherwise gb18030.
// A mark is kept as U+FEFF at the start of the text, so writing the text back keeps a mark.
// Never fails: malformed input becomes U+FFFD.
DecodedText decode_text(std::string_view bytes);
// The same for bytes the caller gives up: valid UTF-8, by far the most common note, becomes
// the text as it is instead of a copy (a large note is held once, not twice).
DecodedText decode_owned_text(std::string bytes);

// UTF-16 to UTF-8; an unpaired surrogate or an odd trailing byte becomes U+FFFD.
std::string decode_utf16(std::string_view bytes, Utf16Order order);

}  // namespace yeru::workspace
