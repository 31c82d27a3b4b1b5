#include "config/asset_bundle.hpp"
#include "config/url/siphash.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <vector>

namespace yeru::config {
namespace {

std::uint64_t load_le64(const unsigned char* bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value |= std::uint64_t{bytes[i]} << (8 * i);
  return value;
}

// Our rounds-parameterised construction at 2-4 must equal libsodium's SipHash-2-4 with 128-bit
// output for every message length around the 8-byte block edges; the bundle uses the same
// code at 1-3.
TEST(SipHash, TwoFourRoundsMatchLibsodiumOverManyLengthsAndKeys) {
  ASSERT_GE(sodium_init(), 0);
  for (int trial = 0; trial < 8; ++trial) {
    std::array<unsigned char, crypto_shorthash_siphashx24_KEYBYTES> key{};
    randombytes_buf(key.data(), key.size());
    std::vector<unsigned char> message(70);
    randombytes_buf(message.data(), message.size());
    for (std::size_t length = 0; length <= message.size(); ++length) {
      std::array<unsigned char, crypto_shorthash_siphashx24_BYTES> expected{};
      crypto_shorthash_siphashx24(expected.data(), message.data(), length, key.data());
      const auto ours = siphash128<2, 4>(load_le64(key.data()), load_le64(key.data() + 8),
                                         std::span<const std::uint8_t>(message.data(), length));
      EXPECT_EQ(ours.first, load_le64(expected.data())) << "length " << length;
      EXPECT_EQ(ours.second, load_le64(expected.data() + 8)) << "length " << length;
    }
  }
}

TEST(SipHash, RoundCountsAndKeyHalvesChangeTheResult) {
  const std::uint8_t data[] = {'/', 'i', 'n', 'd', 'e', 'x'};
  const auto one_three = siphash128<1, 3>(0, 42, data);
  EXPECT_NE(one_three, (siphash128<2, 4>(0, 42, data)));
  EXPECT_NE(one_three, (siphash128<1, 3>(42, 0, data)));
  EXPECT_EQ(one_three, (siphash128<1, 3>(0, 42, data)));
}

// The bundle hash is SipHash-1-3 keyed (0, key): g and f1 come from the first half, f2 from
// the second.
TEST(SipHash, BundleHashTakesItsThreeNumbersFromTheHalves) {
  const std::string key = "/assets/index-1a2b3c4d.js";
  const auto digest = siphash128<1, 3>(
      0, 0x1234, std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()));
  const auto hash = bundle_hash(0x1234, key);
  EXPECT_EQ(hash.g, static_cast<std::uint32_t>(digest.first >> 32));
  EXPECT_EQ(hash.f1, static_cast<std::uint32_t>(digest.first));
  EXPECT_EQ(hash.f2, static_cast<std::uint32_t>(digest.second));
}

// The slot sum wraps in 32 bits before the modulo.
TEST(SipHash, SlotArithmeticWrapsInThirtyTwoBits) {
  const BundleHash hash{0, 0x80000000u, 0x80000000u};
  EXPECT_EQ(bundle_slot(hash, {1, 5}, 7), 5u);     // 64-bit arithmetic would give 2
  EXPECT_EQ(bundle_slot(hash, {2, 0}, 1000), 648u);  // 64-bit arithmetic would give 944
}

}  // namespace
}  // namespace yeru::config
