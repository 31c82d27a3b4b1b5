#pragma once
// SipHash with 128-bit output, parameterised on its compression and finalisation rounds.
// The bundle table uses SipHash-1-3; tests check the construction at 2-4 against libsodium.

#include <cstddef>
#include <cstdint>
#include <span>

namespace yeru::config {

struct SipHash128 {
  std::uint64_t first = 0;   // the first 64-bit half of the output (its bytes come first)
  std::uint64_t second = 0;  // the second half
  friend bool operator==(const SipHash128&, const SipHash128&) = default;
};

namespace detail {

constexpr std::uint64_t rotate_left(std::uint64_t value, int bits) {
  return (value << bits) | (value >> (64 - bits));
}

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  constexpr void round() {
    v0 += v1;
    v1 = rotate_left(v1, 13);
    v1 ^= v0;
    v0 = rotate_left(v0, 32);
    v2 += v3;
    v3 = rotate_left(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotate_left(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotate_left(v1, 17);
    v1 ^= v2;
    v2 = rotate_left(v2, 32);
  }
  constexpr void rounds(int count) {
    for (int i = 0; i < count; ++i) round();
  }
};

constexpr std::uint64_t load_le64(const std::uint8_t* bytes, std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < count; ++i) value |= std::uint64_t{bytes[i]} << (8 * i);
  return value;
}

}  // namespace detail

// The key is the pair (k0, k1): k0 from the first eight key bytes read little-endian, k1 from
// the last eight.
template <int CompressionRounds, int FinalisationRounds>
constexpr SipHash128 siphash128(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> data) {
  detail::SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL ^ 0xee,
                     k0 ^ 0x6c7967656e657261ULL, k1 ^ 0x7465646279746573ULL};
  const std::size_t whole = data.size() - data.size() % 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    const std::uint64_t m = detail::load_le64(data.data() + i, 8);
    s.v3 ^= m;
    s.rounds(CompressionRounds);
    s.v0 ^= m;
  }
  const std::uint64_t last = (std::uint64_t{data.size() & 0xff} << 56) |
                             detail::load_le64(data.data() + whole, data.size() - whole);
  s.v3 ^= last;
  s.rounds(CompressionRounds);
  s.v0 ^= last;

  s.v2 ^= 0xee;
  s.rounds(FinalisationRounds);
  SipHash128 out;
  out.first = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  s.v1 ^= 0xdd;
  s.rounds(FinalisationRounds);
  out.second = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  return out;
}

}  // namespace yeru::config
