/*
 * Compares append_public_base64 with base64_encode byte for byte, on generated inputs that are the
 * same on every run, so a failing size can be reproduced.
 */
#include "core/public_base64.hpp"

#include "core/crypto.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace yeru {
namespace {

std::string pseudo_random_bytes(std::size_t count, std::uint32_t seed) {
  std::string bytes(count, '\0');
  for (auto& byte : bytes) {
    // The arithmetic wraps modulo 2^32. The byte comes from the top bits because the low bits of
    // such a generator repeat after short cycles.
    seed = seed * 1664525u + 1013904223u;
    byte = static_cast<char>(seed >> 24);
  }
  return bytes;
}

// The constant-time encoder is the reference: both must write the same text for any bytes.
TEST(PublicBase64, MatchesTheReferenceEncoderForEveryTailLength) {
  for (std::size_t size = 0; size <= 64; ++size) {
    const std::string bytes = pseudo_random_bytes(size, static_cast<std::uint32_t>(size));
    std::string out = "kept:";
    append_public_base64(out, bytes);
    EXPECT_EQ(out, "kept:" + base64_encode(bytes)) << size << " bytes";
    // The 5 is the length of "kept:", the text that must survive in front of the appended output.
    EXPECT_EQ(out.size() - 5, base64_length(size));
  }
}

TEST(PublicBase64, MatchesTheReferenceEncoderOnEveryByteValueAndALargeBuffer) {
  std::string every_value;
  for (int value = 0; value < 256; ++value) every_value += static_cast<char>(value);
  // FB FF BF splits into the six-bit values 62, 63, 62, 63, the two places where base64 alphabets
  // differ.
  for (const std::string& bytes : {every_value, std::string("\xfb\xff\xbf"), pseudo_random_bytes(1 << 20, 7)}) {
    std::string out;
    append_public_base64(out, bytes);
    EXPECT_EQ(out, base64_encode(bytes));
  }
}

}  // namespace
}  // namespace yeru
