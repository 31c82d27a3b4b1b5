#include "net/address_policy.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <ostream>
#include <string>

namespace yeru::net {
namespace {

struct AddressCase {
  const char* address;
  bool is_public;
  friend void PrintTo(const AddressCase& c, std::ostream* out) { *out << c.address; }
};

class AddressPolicyTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(AddressPolicyTest, ClassifiesTheAddress) {
  const auto& c = GetParam();
  EXPECT_EQ(is_public_address(boost::asio::ip::make_address(c.address)), c.is_public) << c.address;
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, AddressPolicyTest,
    ::testing::Values(
        // public
        AddressCase{"8.8.8.8", true}, AddressCase{"1.1.1.1", true}, AddressCase{"2606:4700::1111", true},
        AddressCase{"::ffff:8.8.8.8", true},  // mapped: judged by the IPv4 address
        AddressCase{"100.63.255.255", true}, AddressCase{"100.128.0.0", true}, AddressCase{"172.32.0.1", true},
        AddressCase{"198.20.0.1", true}, AddressCase{"223.255.255.255", true},
        // "this network", loopback, private
        AddressCase{"0.0.0.0", false}, AddressCase{"0.1.2.3", false}, AddressCase{"127.0.0.1", false},
        AddressCase{"127.255.0.9", false}, AddressCase{"10.1.2.3", false}, AddressCase{"172.16.0.1", false},
        AddressCase{"172.31.255.255", false}, AddressCase{"192.168.1.1", false},
        // shared, link-local with cloud metadata, protocol assignments, benchmarking, documentation
        AddressCase{"100.64.0.1", false}, AddressCase{"169.254.169.254", false}, AddressCase{"192.0.0.8", false},
        AddressCase{"198.18.0.1", false}, AddressCase{"198.19.255.255", false}, AddressCase{"192.0.2.1", false},
        AddressCase{"203.0.113.7", false},
        // multicast, reserved, broadcast
        AddressCase{"224.0.0.1", false}, AddressCase{"240.0.0.1", false}, AddressCase{"255.255.255.255", false},
        // IPv6: unspecified, loopback, IPv4-compatible, mapped private, NAT64, 6to4, ULA with metadata,
        // link-local, site-local, multicast, documentation
        AddressCase{"::", false}, AddressCase{"::1", false}, AddressCase{"::127.0.0.1", false},
        AddressCase{"::ffff:127.0.0.1", false}, AddressCase{"::ffff:169.254.169.254", false},
        AddressCase{"64:ff9b::808:808", false}, AddressCase{"2002:7f00:1::", false},
        AddressCase{"fd00:ec2::254", false}, AddressCase{"fe80::1", false}, AddressCase{"fec0::1", false},
        AddressCase{"ff02::1", false}, AddressCase{"2001:db8::1", false}));

TEST(MetadataAddressTest, KnowsTheMetadataAddressesInEverySpelling) {
  const char* metadata[] = {
      "169.254.169.254", "fd00:ec2::254", "::ffff:169.254.169.254", "::169.254.169.254",
      "64:ff9b::a9fe:a9fe",        // NAT64: the IPv4 address in the last 32 bits
      "64:ff9b::169.254.169.254",
      "2002:a9fe:a9fe::",          // 6to4: the IPv4 address after the prefix
      "2002:a9fe:a9fe:1:2:3:4:5",  // whatever the subnet and interface bits
  };
  for (const char* address : metadata) {
    EXPECT_TRUE(is_metadata_address(boost::asio::ip::make_address(address))) << address;
  }
  const char* not_metadata[] = {
      "169.254.169.253", "169.254.170.2", "fd00:ec2::254:0", "fd00:ec2::253", "::ffff:169.254.169.253", "10.0.0.1",
      "64:ff9b::a9fe:a9fd",
      "2002:a9fe:a9fd::", "2003:a9fe:a9fe::", "::a9fe:a9fe:0",
  };
  for (const char* address : not_metadata) {
    EXPECT_FALSE(is_metadata_address(boost::asio::ip::make_address(address))) << address;
  }
}

// Every IPv6 form that carries an IPv4 address for a translator or a tunnel to reach is judged
// by that address: a metadata address is one in every form, and a loopback or private address
// is never public in any. A public IPv4 address makes only the mapped and SIIT forms public:
// the other forms' ranges are special-purpose in their own right.
TEST(EmbeddedIpv4Test, EveryFormIsJudgedByTheAddressItCarries) {
  using boost::asio::ip::address_v4;
  using boost::asio::ip::address_v6;
  using Form = address_v6 (*)(address_v4);
  // The IPv6 address from a prefix and the IPv4 address's bytes placed at the given offsets.
  struct FormCase {
    const char* name;
    Form make;
    bool public_when_public;
  };
  static constexpr auto place = [](std::initializer_list<unsigned> prefix, address_v4 v4,
                                   std::initializer_list<unsigned> at) {
    address_v6::bytes_type bytes{};
    std::size_t i = 0;
    for (const unsigned byte : prefix) bytes[i++] = static_cast<unsigned char>(byte);
    const auto four = v4.to_bytes();
    i = 0;
    for (const unsigned offset : at) bytes[offset] = four[i++];
    return address_v6(bytes);
  };
  const FormCase forms[] = {
      // ::ffff:a.b.c.d
      {"mapped", [](address_v4 v4) { return place({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff}, v4, {12, 13, 14, 15}); },
       true},
      // ::a.b.c.d
      {"compatible", [](address_v4 v4) { return place({}, v4, {12, 13, 14, 15}); }, false},
      // ::ffff:0:a.b.c.d
      {"SIIT", [](address_v4 v4) { return place({0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0}, v4, {12, 13, 14, 15}); },
       true},
      // 64:ff9b::a.b.c.d
      {"NAT64", [](address_v4 v4) { return place({0, 0x64, 0xff, 0x9b}, v4, {12, 13, 14, 15}); }, false},
      // 64:ff9b:1::/48 with the network's prefix /96, /64, /56 and /48 (byte 8 is the u octet)
      {"local NAT64 /96", [](address_v4 v4) { return place({0, 0x64, 0xff, 0x9b, 0, 1}, v4, {12, 13, 14, 15}); },
       false},
      {"local NAT64 /64", [](address_v4 v4) { return place({0, 0x64, 0xff, 0x9b, 0, 1}, v4, {9, 10, 11, 12}); },
       false},
      {"local NAT64 /56", [](address_v4 v4) { return place({0, 0x64, 0xff, 0x9b, 0, 1}, v4, {7, 9, 10, 11}); },
       false},
      {"local NAT64 /48", [](address_v4 v4) { return place({0, 0x64, 0xff, 0x9b, 0, 1}, v4, {6, 7, 9, 10}); },
       false},
      // 2002:aabb:ccdd::/48, whatever follows
      {"6to4",
       [](address_v4 v4) {
         auto bytes = place({0x20, 0x02}, v4, {2, 3, 4, 5}).to_bytes();
         bytes[15] = 1;
         return address_v6(bytes);
       },
       false},
      // 2001:0:server:flags:port:client, the client's address and port stored inverted
      {"Teredo",
       [](address_v4 v4) {
         auto bytes = place({0x20, 0x01, 0, 0, 0x41, 0x36, 0xe3, 0x78, 0x80, 0, 0x63, 0xbf}, v4, {12, 13, 14, 15})
                          .to_bytes();
         for (std::size_t i = 12; i < 16; ++i) bytes[i] = static_cast<unsigned char>(~bytes[i]);
         return address_v6(bytes);
       },
       false},
  };
  struct Carried {
    const char* v4;
    bool metadata;
    bool is_public;
  };
  const Carried carried[] = {
      {"169.254.169.254", true, false},  // metadata
      {"127.0.0.1", false, false},       // loopback
      {"10.0.0.1", false, false},        // private
      {"192.168.1.1", false, false},     // private
      {"8.8.8.8", false, true},          // public
  };
  for (const auto& form : forms) {
    for (const auto& v4 : carried) {
      const address_v6 v6 = form.make(boost::asio::ip::make_address_v4(v4.v4));
      const boost::asio::ip::address address(v6);
      SCOPED_TRACE(std::string(form.name) + " of " + v4.v4 + ": " + v6.to_string());
      EXPECT_EQ(is_metadata_address(address), v4.metadata);
      EXPECT_EQ(is_public_address(address), v4.is_public && form.public_when_public);
    }
  }
}

}  // namespace
}  // namespace yeru::net
