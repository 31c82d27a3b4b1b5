#pragma once
// Which peers a request may connect to. The check runs on the address the connection is
// actually made to (after name resolution, at connect time), so a name that resolves to a
// private address, or changes its answer between two lookups, is still caught.

#include <boost/asio/ip/address.hpp>

#include <vector>

namespace yeru::net {

enum class AddressPolicy {
  any,          // the program's own hosts (catalog, downloads, sign-in)
  public_only,  // hosts named by plugins and pages: never loopback, private or special ranges
  not_metadata,  // a local host the user allowed by name: anything but a cloud metadata address
};

// The IPv4 addresses an IPv6 address carries for a translator or a tunnel to reach: the
// mapped (::ffff:0:0/96), compatible (::/96) and SIIT (::ffff:0:0:0/96) forms, NAT64's
// 64:ff9b::/96, 6to4's 2002::/16 and Teredo's 2001::/32 (its client address, stored
// inverted). In the local-use NAT64 block 64:ff9b:1::/48 the place of the address depends on
// the prefix length the network chose, so each of its layouts gives one. Empty for every other
// IPv6 address.
std::vector<boost::asio::ip::address_v4> embedded_ipv4(const boost::asio::ip::address_v6& address);

// False for every special-purpose range: loopback, private, link-local (with the cloud
// metadata addresses), shared, benchmarking, documentation, multicast, reserved, 0.0.0.0/8,
// and for IPv6 also IPv4-compatible, NAT64, 6to4 and Teredo forms, unique-local and
// site-local ranges. An IPv6 address that carries an IPv4 address is not public when that
// address is not.
bool is_public_address(const boost::asio::ip::address& address);

// True for the cloud metadata services' addresses (169.254.169.254 and fd00:ec2::254), also
// written as an IPv6 address that carries the IPv4 one (embedded_ipv4).
bool is_metadata_address(const boost::asio::ip::address& address);

}  // namespace yeru::net
