#include "core/public_base64.hpp"

#include <array>
#include <cstdint>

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

}  // namespace

void append_public_base64(std::string& out, std::string_view bytes) {
  const std::size_t start = out.size();
  out.resize(start + base64_length(bytes.size()));
  char* to = out.data() + start;
  const auto* from = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t left = bytes.size();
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

}  // namespace yeru
