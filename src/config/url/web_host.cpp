#include "config/url/web_host.hpp"

#include "core/ascii.hpp"
#include "core/percent.hpp"

#include <unicode/uidna.h>

#include <array>
#include <cstdio>
#include <vector>

namespace yeru::config {
namespace {

using Ipv6 = std::array<std::uint16_t, 8>;

// The standard's IPv6 parser over the text between the brackets: up to eight groups of at
// most four hex digits separated by ":", one "::" that stands for a run of zero groups, and
// possibly a dotted IPv4 address as the last two groups. Each step follows the standard's
// pointer over the text.
class Ipv6Parser {
 public:
  explicit Ipv6Parser(std::string_view input) : m_input(input) {}

  Result<Ipv6> parse() {
    if (peek() == ':') TRY(read_leading_compression());
    while (!at_end()) {
      if (m_group == 8) return failure();
      if (peek() == ':') {
        TRY(read_compression());
        continue;
      }
      const std::size_t group_start = m_position;
      const auto value = read_hex_group();
      if (peek() == '.') {
        // The digits just read begin an IPv4 address instead.
        if (m_position == group_start) return failure();
        m_position = group_start;
        TRY(read_ipv4_tail());
        break;
      }
      TRY(read_group_end());
      m_address[static_cast<std::size_t>(m_group++)] = value;
    }
    TRY(place_compressed_groups());
    return m_address;
  }

 private:
  static Error failure() { return Error{"invalid IPv6 address"}; }
  char at(std::size_t index) const { return index < m_input.size() ? m_input[index] : '\0'; }
  char peek() const { return at(m_position); }
  bool at_end() const { return m_position >= m_input.size(); }

  // "::" at the very start: the run of zeros begins before the first group.
  Status read_leading_compression() {
    if (at(m_position + 1) != ':') return failure();
    m_position += 2;
    m_compress = ++m_group;
    return ok_status();
  }

  // "::" after a group; only one is allowed.
  Status read_compression() {
    if (m_compress != -1) return failure();
    ++m_position;
    m_compress = ++m_group;
    return ok_status();
  }

  // Up to four hex digits, as a number (0 when there are none).
  std::uint16_t read_hex_group() {
    unsigned value = 0;
    for (int length = 0; length < 4 && !at_end() && hex_digit_value(peek()) >= 0; ++length, ++m_position) {
      value = value * 16 + static_cast<unsigned>(hex_digit_value(peek()));
    }
    return static_cast<std::uint16_t>(value);
  }

  // After a group: the end, or a ":" that another group must follow.
  Status read_group_end() {
    if (at_end()) return ok_status();
    if (peek() != ':') return failure();
    ++m_position;
    if (at_end()) return failure();
    return ok_status();
  }

  // Four dotted decimal numbers that fill the last two groups.
  Status read_ipv4_tail() {
    if (m_group > 6) return failure();
    int numbers_seen = 0;
    while (!at_end()) {
      if (numbers_seen > 0) {
        if (peek() != '.' || numbers_seen == 4) return failure();
        ++m_position;
      }
      const int number = TRY(read_ipv4_number());
      auto& group = m_address[static_cast<std::size_t>(m_group)];
      group = static_cast<std::uint16_t>(group * 0x100 + number);
      ++numbers_seen;
      if (numbers_seen == 2 || numbers_seen == 4) ++m_group;
    }
    if (numbers_seen != 4) return failure();
    return ok_status();
  }

  // One decimal number from 0 to 255, without a leading zero.
  Result<int> read_ipv4_number() {
    if (at_end() || !is_ascii_digit(peek())) return failure();
    int number = -1;
    for (; !at_end() && is_ascii_digit(peek()); ++m_position) {
      if (number == 0) return failure();
      number = (number == -1 ? 0 : number * 10) + (peek() - '0');
      if (number > 255) return failure();
    }
    return number;
  }

  // The groups read after "::" move to the end of the address; the zeros of the run stay
  // between. Without "::", all eight groups must have been written.
  Status place_compressed_groups() {
    if (m_compress == -1) {
      if (m_group != 8) return failure();
      return ok_status();
    }
    int swaps = m_group - m_compress;
    for (int index = 7; index != 0 && swaps > 0; --index, --swaps) {
      std::swap(m_address[static_cast<std::size_t>(index)],
                m_address[static_cast<std::size_t>(m_compress + swaps - 1)]);
    }
    return ok_status();
  }

  std::string_view m_input;
  std::size_t m_position = 0;
  Ipv6 m_address{};
  int m_group = 0;      // the group the next value goes to
  int m_compress = -1;  // where the run of "::" begins, if there is one
};

// Lower-case hex groups; the first longest run of two or more zero groups becomes "::".
std::string serialize_ipv6(const Ipv6& address) {
  int best_start = -1, best_length = 1;
  for (int i = 0; i < 8;) {
    if (address[static_cast<std::size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[static_cast<std::size_t>(j)] == 0) ++j;
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j;
  }
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      out += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    char group[8];
    std::snprintf(group, sizeof group, "%x", static_cast<unsigned>(address[static_cast<std::size_t>(i)]));
    out += group;
    if (i != 7) out += ":";
  }
  return out + "]";
}

// One part of a numeric IPv4 host: "0x" hex, a leading "0" octal, else decimal. Values beyond
// 32 bits are kept as "too large" (UINT64_MAX) rather than wrapping.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  unsigned radix = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    radix = 16;
    text.remove_prefix(2);
  } else if (text.size() >= 2 && text[0] == '0') {
    radix = 8;
    text.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : text) {
    const int digit = hex_digit_value(c);
    if (digit < 0 || static_cast<unsigned>(digit) >= radix) return std::nullopt;
    if (value <= 0xffffffffULL) value = value * radix + static_cast<unsigned>(digit);
  }
  return value > 0xffffffffULL ? UINT64_MAX : value;
}

std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

bool ends_in_a_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const auto last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
         last.substr(2).find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

Result<std::string> parse_ipv4(std::string_view domain) {
  const auto failure = [] { return make_error("invalid IPv4 address"); };
  auto parts = split_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return failure();
  std::vector<std::uint64_t> numbers;
  for (const auto part : parts) {
    const auto number = parse_ipv4_number(part);
    if (!number) return failure();
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return failure();
  }
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return failure();
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string((address >> 24) & 0xff) + "." + std::to_string((address >> 16) & 0xff) + "." +
         std::to_string((address >> 8) & 0xff) + "." + std::to_string(address & 0xff);
}

bool is_forbidden_domain_byte(unsigned char c) {
  if (c <= 0x20 || c == 0x7f) return true;
  switch (c) {
    case '#': case '%': case '/': case ':': case '<': case '>': case '?': case '@':
    case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// The standard's domain to ASCII (not strict): UTS #46 with nontransitional processing,
// CheckBidi and CheckJoiners on, and CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength off.
// ICU checks hyphens and lengths always; those errors are the ones the standard turns off.
Result<std::string> domain_to_ascii(std::string_view domain) {
  static const UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    const UIDNA* made = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &status);
    return U_SUCCESS(status) ? made : nullptr;
  }();
  if (idna == nullptr) return make_error("international domain names cannot be mapped");
  constexpr std::uint32_t ignored_errors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                           UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                           UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  std::string out(domain.size() * 2 + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const std::int32_t length =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<std::int32_t>(domain.size()), out.data(),
                               static_cast<std::int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.assign(static_cast<std::size_t>(length) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~ignored_errors) != 0) return make_error("invalid international domain name");
    out.resize(static_cast<std::size_t>(length));
    break;
  }
  if (out.empty()) return make_error("empty host");
  return out;
}

}  // namespace

Result<std::string> parse_web_host(std::string_view input) {
  if (input.size() > max_host_bytes) return make_error("host too long");
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return make_error("invalid IPv6 address");
    return serialize_ipv6(TRY(Ipv6Parser(input.substr(1, input.size() - 2)).parse()));
  }
  if (input.empty()) return make_error("empty host");
  const std::string domain = percent_decode(input);
  const std::string ascii_domain = TRY(domain_to_ascii(domain));
  for (char c : ascii_domain) {
    if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) return make_error("invalid domain character");
  }
  if (ends_in_a_number(ascii_domain)) return parse_ipv4(ascii_domain);
  return ascii_domain;
}

}  // namespace yeru::config
