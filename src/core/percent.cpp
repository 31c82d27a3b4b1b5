/*
 * Decodes percent-encoded text and builds form bodies of name=value pairs joined by &.
 */
#include "core/percent.hpp"

#include "core/ascii.hpp"

#include <utility>

namespace yeru {

std::string percent_decode(std::string_view text, PlusMeans plus) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+' && plus == PlusMeans::space) {
      decoded.push_back(' ');
      continue;
    }
    // i + 2 must still be an index, so that both digits exist. %41 becomes A and skips two extra
    // bytes; %4 at the end or %zz is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_digit_value(text[i + 1]);
      const int low = hex_digit_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        decoded.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    decoded.push_back(text[i]);
  }
  return decoded;
}

namespace {

void append_form_encoded(std::string& out, std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  for (const char c : text) {
    // char may be signed; the unsigned byte keeps the table index within 0 to 15, as for 0xC3,
    // written %C3.
    const auto byte = static_cast<unsigned char>(c);
    if (is_ascii_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out.push_back(c);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(digits[byte >> 4]);
      out.push_back(digits[byte & 0x0F]);
    }
  }
}

}  // namespace

std::string form_encode(std::initializer_list<FormField> fields) {
  std::string body;
  bool first = true;
  for (const auto& field : fields) {
    // exchange answers true only for the first field, so no & leads the body.
    if (!std::exchange(first, false)) body.push_back('&');
    append_form_encoded(body, field.name);
    body.push_back('=');
    append_form_encoded(body, field.value);
  }
  return body;
}

}  // namespace yeru
