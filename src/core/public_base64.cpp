#include "core/public_base64.hpp"

#include <array>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace yeru {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters for each 12-bit value: three input bytes take two look-ups.
struct PairTable {
  std::array<char, 4096 * 2> pairs{};
  constexpr PairTable() {
    for (std::size_t value = 0; value < 4096; ++value) {
      pairs[value * 2] = alphabet[value >> 6];
      pairs[value * 2 + 1] = alphabet[value & 63];
    }
  }
};

constexpr PairTable table;

// The groups of three bytes that are left, and the padded tail, a pair of characters per look-up.
void encode_rest(char* to, const unsigned char* from, std::size_t left) {
  for (; left >= 3; left -= 3, from += 3, to += 4) {
    const std::uint32_t group = (std::uint32_t{from[0]} << 16) | (std::uint32_t{from[1]} << 8) | from[2];
    const char* high = &table.pairs[(group >> 12) * 2];
    const char* low = &table.pairs[(group & 0xfff) * 2];
    to[0] = high[0];
    to[1] = high[1];
    to[2] = low[0];
    to[3] = low[1];
  }
  if (left == 0) return;
  const std::uint32_t group = (std::uint32_t{from[0]} << 16) | (left == 2 ? std::uint32_t{from[1]} << 8 : 0);
  to[0] = alphabet[group >> 18];
  to[1] = alphabet[(group >> 12) & 63];
  to[2] = left == 2 ? alphabet[(group >> 6) & 63] : '=';
  to[3] = '=';
}

#if defined(__x86_64__)
// Twelve bytes become sixteen characters per step, with byte shuffles (SSSE3): each group of
// three bytes is spread over four lanes, its four 6-bit values moved into place with two
// multiplications, and each value turned into its character by adding the offset of its range
// (A-Z, a-z, 0-9, "+", "/"). Loads read 16 bytes, so steps stop 4 bytes before the end.
__attribute__((target("ssse3"))) std::size_t encode_blocks(char* to, const unsigned char* from, std::size_t size) {
  // Bytes b, a, c, b of each group in each 32-bit lane: a 16-bit half holds a:b, the other b:c.
  const __m128i spread = _mm_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  // The offset to add for each range; the index is 0 for A-Z, 1 for a-z, 2..11 for digits,
  // 12 for "+" and 13 for "/".
  const __m128i offsets = _mm_setr_epi8(65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0);
  std::size_t done = 0;
  for (; size - done >= 16; done += 12, to += 16) {
    __m128i lanes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + done));
    lanes = _mm_shuffle_epi8(lanes, spread);
    // First and third values down to the bottom of their bytes, second and fourth up.
    const __m128i first_third = _mm_mulhi_epu16(_mm_and_si128(lanes, _mm_set1_epi32(0x0fc0fc00)), _mm_set1_epi32(0x04000040));
    const __m128i second_fourth = _mm_mullo_epi16(_mm_and_si128(lanes, _mm_set1_epi32(0x003f03f0)), _mm_set1_epi32(0x01000010));
    const __m128i values = _mm_or_si128(first_third, second_fourth);
    __m128i range = _mm_subs_epu8(values, _mm_set1_epi8(51));
    range = _mm_sub_epi8(range, _mm_cmpgt_epi8(values, _mm_set1_epi8(25)));
    const __m128i characters = _mm_add_epi8(values, _mm_shuffle_epi8(offsets, range));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), characters);
  }
  return done;
}

bool has_ssse3() {
  static const bool supported = __builtin_cpu_supports("ssse3");
  return supported;
}
#endif

}  // namespace

void append_public_base64(std::string& out, std::string_view bytes) {
  const std::size_t start = out.size();
  out.resize(start + base64_length(bytes.size()));
  char* to = out.data() + start;
  const auto* from = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t done = 0;
#if defined(__x86_64__)
  if (has_ssse3()) done = encode_blocks(to, from, bytes.size());
#endif
  encode_rest(to + done / 3 * 4, from + done, bytes.size() - done);
}

}  // namespace yeru
