/*
 * Checks how invoke keys are encoded, generated and compared. Z85 writes each group of 4 bytes as
 * 5 characters, so a 20-character key stands for 16 bytes.
 */
#include "framework/invoke_key.hpp"

#include <gtest/gtest.h>

#include <set>

namespace yeru::framework {
namespace {

TEST(InvokeKey, Z85MatchesTheReferenceVectorAndRefusesPartialGroups) {
  // The reference test vector of the Z85 encoding.
  EXPECT_EQ(z85_encode(Bytes{0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B}), "HelloWorld");
  EXPECT_EQ(z85_encode(Bytes{0, 0, 0, 0}), "00000");
  // The largest group, 4294967295, has the base-85 digits 82, 23, 54, 12 and 0, which the alphabet
  // writes as %nSc0.
  EXPECT_EQ(z85_encode(Bytes{0xFF, 0xFF, 0xFF, 0xFF}), "%nSc0");
  // Three bytes do not fill a group; the answer is empty, without padding.
  EXPECT_EQ(z85_encode(Bytes{1, 2, 3}), "");
}

TEST(InvokeKey, KeysAreTwentyZ85CharactersAndDiffer) {
  std::set<std::string> keys;
  for (int i = 0; i < 50; ++i) {
    const auto key = generate_invoke_key();
    ASSERT_EQ(key.size(), 20u);
    EXPECT_EQ(key.find_first_not_of(
                  "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#"),
              std::string::npos);
    keys.insert(key);
  }
  // The set drops duplicates, so 50 entries mean no key came twice.
  EXPECT_EQ(keys.size(), 50u);
}

TEST(InvokeKey, MatchingIsExact) {
  EXPECT_TRUE(invoke_key_matches("abcDEF0123456789.-:+", "abcDEF0123456789.-:+"));
  EXPECT_FALSE(invoke_key_matches("abcDEF0123456789.-:+", "abcDEF0123456789.-:-"));
  EXPECT_FALSE(invoke_key_matches("abcDEF0123456789.-:+", "abcDEF0123456789.-:"));
  EXPECT_FALSE(invoke_key_matches("abcDEF0123456789.-:+", ""));
}

}  // namespace
}  // namespace yeru::framework
