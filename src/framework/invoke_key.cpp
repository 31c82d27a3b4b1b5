/*
 * Makes a random key as printable text and compares a received key with the expected one.
 */
#include "framework/invoke_key.hpp"

#include "core/crypto.hpp"

#include <cstdint>

namespace yeru::framework {

namespace {
constexpr std::string_view z85_alphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
}  // namespace

std::string z85_encode(const Bytes& bytes) {
  if (bytes.size() % 4 != 0) return {};
  std::string text;
  text.reserve(bytes.size() / 4 * 5);
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    // The first byte is the most significant. Five digits are enough for four bytes, since 85^5 is
    // larger than 2^32.
    std::uint32_t value = (std::uint32_t{bytes[i]} << 24) | (std::uint32_t{bytes[i + 1]} << 16) |
                          (std::uint32_t{bytes[i + 2]} << 8) | std::uint32_t{bytes[i + 3]};
    char group[5];
    // The remainder yields the last digit first, so the group is filled from its end: 86 becomes
    // "00011".
    for (int digit = 4; digit >= 0; --digit) {
      group[digit] = z85_alphabet[value % 85];
      value /= 85;
    }
    text.append(group, 5);
  }
  return text;
}

std::string generate_invoke_key() { return z85_encode(random_bytes(16)); }

bool invoke_key_matches(std::string_view expected, std::string_view given) {
  if (expected.size() != given.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Differences are gathered without leaving the loop early; only unequal lengths answer sooner.
    difference |= static_cast<unsigned char>(expected[i] ^ given[i]);
  }
  return difference == 0;
}

}  // namespace yeru::framework
