#include "net/address_policy.hpp"

#include <gtest/gtest.h>

#include <ostream>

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

}  // namespace
}  // namespace yeru::net
