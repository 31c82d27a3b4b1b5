#pragma once
// Which peers a request may connect to. The check runs on the address the connection is
// actually made to (after name resolution, at connect time), so a name that resolves to a
// private address, or changes its answer between two lookups, is still caught.

#include <boost/asio/ip/address.hpp>

namespace yeru::net {

enum class AddressPolicy {
  any,          // the program's own hosts (catalog, downloads, sign-in)
  public_only,  // hosts named by plugins and pages: never loopback, private or special ranges
  not_metadata,  // a local host the user allowed by name: anything but a cloud metadata address
};

// False for every special-purpose range: loopback, private, link-local (with the cloud
// metadata addresses), shared, benchmarking, documentation, multicast, reserved, 0.0.0.0/8,
// and for IPv6 also IPv4-compatible, NAT64 and 6to4 forms, unique-local and site-local
// ranges. An IPv4-mapped IPv6 address is judged by its IPv4 address.
bool is_public_address(const boost::asio::ip::address& address);

// True for the cloud metadata services' addresses (169.254.169.254 and fd00:ec2::254), also
// written as an IPv6 address that embeds the IPv4 one: IPv4-mapped, IPv4-compatible, NAT64
// (64:ff9b::/96) and 6to4 (2002::/16).
bool is_metadata_address(const boost::asio::ip::address& address);

}  // namespace yeru::net
