#include "net/address_policy.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace yeru::net {

namespace {

struct V4Range {
  std::uint32_t base;
  unsigned prefix;
};

constexpr std::uint32_t v4(unsigned a, unsigned b, unsigned c, unsigned d) { return a << 24 | b << 16 | c << 8 | d; }

// The special-purpose ranges of RFC 6890 and its successors.
constexpr std::array<V4Range, 17> special_v4{{
    {v4(0, 0, 0, 0), 8},         // "this network"
    {v4(10, 0, 0, 0), 8},        // private
    {v4(100, 64, 0, 0), 10},     // shared address space (carrier-grade NAT)
    {v4(127, 0, 0, 0), 8},       // loopback
    {v4(169, 254, 0, 0), 16},    // link-local, cloud metadata included
    {v4(172, 16, 0, 0), 12},     // private
    {v4(192, 0, 0, 0), 24},      // IETF protocol assignments
    {v4(192, 0, 2, 0), 24},      // documentation
    {v4(192, 31, 196, 0), 24},   // AS112
    {v4(192, 52, 193, 0), 24},   // AMT
    {v4(192, 88, 99, 0), 24},    // 6to4 relay anycast
    {v4(192, 168, 0, 0), 16},    // private
    {v4(198, 18, 0, 0), 15},     // benchmarking
    {v4(198, 51, 100, 0), 24},   // documentation
    {v4(203, 0, 113, 0), 24},    // documentation
    {v4(224, 0, 0, 0), 4},       // multicast
    {v4(240, 0, 0, 0), 4},       // reserved, broadcast included
}};

bool in_range(std::uint32_t address, const V4Range& range) {
  const std::uint32_t mask = range.prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - range.prefix);
  return (address & mask) == range.base;
}

bool is_public_v4(const boost::asio::ip::address_v4& address) {
  const std::uint32_t value = address.to_uint();
  for (const auto& range : special_v4) {
    if (in_range(value, range)) return false;
  }
  return true;
}

using V6Bytes = boost::asio::ip::address_v6::bytes_type;

bool has_prefix(const V6Bytes& bytes, std::initializer_list<std::uint8_t> prefix, unsigned bits) {
  unsigned index = 0;
  for (const std::uint8_t byte : prefix) {
    const unsigned remaining = bits - index * 8;
    if (remaining == 0) break;
    const std::uint8_t mask = remaining >= 8 ? 0xff : static_cast<std::uint8_t>(0xff << (8 - remaining));
    if ((bytes[index] & mask) != (byte & mask)) return false;
    ++index;
  }
  return true;
}

// Bytes of the address at the given offsets, as an IPv4 address.
boost::asio::ip::address_v4 v4_at(const V6Bytes& bytes, std::array<std::size_t, 4> at) {
  return boost::asio::ip::address_v4(
      boost::asio::ip::address_v4::bytes_type{bytes[at[0]], bytes[at[1]], bytes[at[2]], bytes[at[3]]});
}

bool is_public_v6(const boost::asio::ip::address_v6& address) {
  const auto carried = embedded_ipv4(address);
  if (std::any_of(carried.begin(), carried.end(), [](const auto& v4) { return !is_public_v4(v4); })) return false;
  const V6Bytes bytes = address.to_bytes();
  // The mapped and SIIT forms reach the IPv4 address itself: judged by it alone.
  if (has_prefix(bytes, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff}, 96)) return true;
  if (has_prefix(bytes, {0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0}, 96)) return true;
  // ::/96 covers the unspecified and loopback addresses and the IPv4-compatible form.
  if (has_prefix(bytes, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 96)) return false;
  if (has_prefix(bytes, {0x00, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0}, 96)) return false;  // NAT64
  if (has_prefix(bytes, {0x00, 0x64, 0xff, 0x9b, 0x00, 0x01}, 48)) return false;  // local NAT64
  if (has_prefix(bytes, {0x01, 0x00, 0, 0, 0, 0, 0, 0}, 64)) return false;       // discard-only
  if (has_prefix(bytes, {0x20, 0x01, 0x00}, 23)) return false;  // IETF protocol assignments, Teredo
  if (has_prefix(bytes, {0x20, 0x01, 0x0d, 0xb8}, 32)) return false;  // documentation
  if (has_prefix(bytes, {0x20, 0x02}, 16)) return false;             // 6to4
  if (has_prefix(bytes, {0xfc}, 7)) return false;                    // unique local
  if (has_prefix(bytes, {0xfe, 0x80}, 10)) return false;             // link-local
  if (has_prefix(bytes, {0xfe, 0xc0}, 10)) return false;             // site-local (deprecated)
  if (has_prefix(bytes, {0xff}, 8)) return false;                    // multicast
  return true;
}

}  // namespace

std::vector<boost::asio::ip::address_v4> embedded_ipv4(const boost::asio::ip::address_v6& address) {
  const V6Bytes bytes = address.to_bytes();
  constexpr std::array<std::size_t, 4> last_32_bits{12, 13, 14, 15};
  // The mapped ::ffff:0:0/96, SIIT ::ffff:0:0:0/96, compatible ::/96 and NAT64 64:ff9b::/96.
  if (has_prefix(bytes, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff}, 96) ||
      has_prefix(bytes, {0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0}, 96) ||
      has_prefix(bytes, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 96) ||
      has_prefix(bytes, {0x00, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0}, 96)) {
    return {v4_at(bytes, last_32_bits)};
  }
  // Local-use NAT64: the layouts of RFC 6052 for the prefix lengths 48, 56, 64 and 96 (bits
  // 64 to 71, byte 8, are the "u" octet that no address byte takes).
  if (has_prefix(bytes, {0x00, 0x64, 0xff, 0x9b, 0x00, 0x01}, 48)) {
    return {v4_at(bytes, {6, 7, 9, 10}), v4_at(bytes, {7, 9, 10, 11}), v4_at(bytes, {9, 10, 11, 12}),
            v4_at(bytes, last_32_bits)};
  }
  // 6to4: 2002:aabb:ccdd::/48.
  if (has_prefix(bytes, {0x20, 0x02}, 16)) return {v4_at(bytes, {2, 3, 4, 5})};
  // Teredo: 2001:0:server:flags:port:client, the client's address with every bit inverted.
  if (has_prefix(bytes, {0x20, 0x01, 0x00, 0x00}, 32)) {
    const auto inverted = v4_at(bytes, last_32_bits).to_uint();
    return {boost::asio::ip::address_v4(~inverted)};
  }
  return {};
}

bool is_public_address(const boost::asio::ip::address& address) {
  return address.is_v4() ? is_public_v4(address.to_v4()) : is_public_v6(address.to_v6());
}

bool is_metadata_address(const boost::asio::ip::address& address) {
  static const auto metadata_v4 = boost::asio::ip::make_address_v4("169.254.169.254");
  static const auto metadata_v6 = boost::asio::ip::make_address_v6("fd00:ec2::254");
  if (address.is_v4()) return address.to_v4() == metadata_v4;
  const auto v6 = address.to_v6();
  if (v6 == metadata_v6) return true;
  const auto carried = embedded_ipv4(v6);
  return std::find(carried.begin(), carried.end(), metadata_v4) != carried.end();
}

}  // namespace yeru::net
