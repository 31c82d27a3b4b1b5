/*
 * Turns body bytes into UTF-8 in two steps: choosing a charset, then running the decoder for it.
 * content_type_charset cuts the label out of the header and lower-cases it, charset_of matches it
 * against the tables, and the result selects the UTF-16 or windows-1252 decoder, or to_valid_utf8
 * for the rest. A byte-order mark bypasses the header altogether. No state is kept between calls.
 */
#include "net/body_text.hpp"

#include "core/ascii.hpp"
#include "core/utf8.hpp"

#include <array>

namespace yeru::net {

namespace {

enum class Charset { utf8, utf16le, utf16be, windows1252 };

constexpr std::array<std::string_view, 3> utf8_labels{"utf-8", "utf8", "unicode-1-1-utf-8"};
// A label that names no byte order, such as "utf-16", is read as little-endian.
constexpr std::array<std::string_view, 7> utf16le_labels{"utf-16le",       "utf-16",    "ucs-2",
                                                          "unicode",        "csunicode", "unicodefeff",
                                                          "iso-10646-ucs-2"};
constexpr std::array<std::string_view, 2> utf16be_labels{"utf-16be", "unicodefffe"};
constexpr std::array<std::string_view, 17> windows1252_labels{
    "windows-1252", "x-cp1252", "cp1252", "iso-8859-1", "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987",
    "latin1",       "l1",       "cp819",  "ibm819",     "iso-ir-100", "csisolatin1", "us-ascii", "ascii",
    "ansi_x3.4-1968"};

// windows-1252 bytes 0x80 to 0x9F; the rest is Latin-1.
constexpr std::array<char16_t, 32> windows1252_high{
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& labels, std::string_view label) {
  for (const auto item : labels) {
    if (item == label) return true;
  }
  return false;
}

// The comparison is exact, so the label must arrive lower-cased and trimmed.
Charset charset_of(std::string_view label) {
  if (listed(utf16le_labels, label)) return Charset::utf16le;
  if (listed(utf16be_labels, label)) return Charset::utf16be;
  if (listed(windows1252_labels, label)) return Charset::windows1252;
  return Charset::utf8;  // utf8_labels, none, and charsets this program does not read
}

std::string decode_utf16(std::string_view bytes, bool little_endian) {
  std::string out;
  out.reserve(bytes.size());
  const auto unit_at = [&](std::size_t i) -> char32_t {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    return little_endian ? (b << 8 | a) : (a << 8 | b);
  };
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    const char32_t unit = unit_at(i);
    // A high surrogate needs a whole second unit, hence the check on i + 3. The units D83D DE00
    // give 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < bytes.size()) {
      const char32_t low = unit_at(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        // With the loop's own step this passes all four bytes of the pair.
        i += 2;
        continue;
      }
    }
    // Only the unpaired surrogate is replaced; the unit after it is read afresh on the next turn.
    append_utf8(out, unit >= 0xD800 && unit <= 0xDFFF ? U'\uFFFD' : unit);
  }
  if (i < bytes.size()) append_utf8(out, U'\uFFFD');  // an odd byte at the end
  return out;
}

std::string decode_windows1252(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 && byte <= 0x9F) {
      // Byte 0x80 takes entry 0, U+20AC; outside this range the byte is the code point, so 0xE9
      // becomes U+00E9.
      append_utf8(out, windows1252_high[byte - 0x80]);
    } else {
      append_utf8(out, byte);
    }
  }
  return out;
}

}  // namespace

std::string content_type_charset(std::string_view content_type) {
  std::size_t at = content_type.find(';');
  while (at != std::string_view::npos) {
    std::string_view parameter = content_type.substr(at + 1);
    const auto next = parameter.find(';');
    // Moved on before the parameter is cut, so that `continue` below goes to the next one. In
    // "a;b;c" `at` goes from 1 to 3, then to npos, which ends the loop.
    at = next == std::string_view::npos ? std::string_view::npos : at + 1 + next;
    parameter = parameter.substr(0, next);
    while (!parameter.empty() && is_ascii_space(parameter.front())) parameter.remove_prefix(1);
    while (!parameter.empty() && is_ascii_space(parameter.back())) parameter.remove_suffix(1);
    const auto equals = parameter.find('=');
    if (equals == std::string_view::npos || ascii_lowercase(parameter.substr(0, equals)) != "charset") continue;
    std::string_view value = parameter.substr(equals + 1);
    // The size check keeps a lone quote from counting as both the opening and the closing one.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    // The first charset parameter wins, even when its value is empty.
    return ascii_lowercase(value);
  }
  return {};
}

std::string decode_body_text(std::string_view body, const Headers& headers) {
  if (body.starts_with("\xEF\xBB\xBF")) return to_valid_utf8(body.substr(3));
  if (body.starts_with("\xFF\xFE")) return decode_utf16(body.substr(2), true);
  if (body.starts_with("\xFE\xFF")) return decode_utf16(body.substr(2), false);
  const auto content_type = find_header(headers, "content-type");
  // A missing header gives an empty label, which charset_of maps to UTF-8.
  switch (charset_of(content_type ? content_type_charset(*content_type) : std::string())) {
    case Charset::utf16le:
      return decode_utf16(body, true);
    case Charset::utf16be:
      return decode_utf16(body, false);
    case Charset::windows1252:
      return decode_windows1252(body);
    case Charset::utf8:
      break;
  }
  return to_valid_utf8(body);
}

}  // namespace yeru::net
