#pragma once
// Where the share listens: the host's address on the private LAN. The finder is a seam;
// the program uses the default-route finder, tests and the command driver inject a fixed
// loopback address.

#include "core/result.hpp"

#include <boost/asio/ip/address_v4.hpp>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace yeru::lan_share {

// Answers the LAN address, or the whole error text of a start that cannot find one
// ("无法获取局域网地址：…"). Blocking; any thread.
using LanAddressFinder = std::function<Result<boost::asio::ip::address_v4>()>;

// The first IPv4 address, in the system's interface order, of an interface that carries an
// IPv4 default route (/proc/net/route, getifaddrs).
Result<boost::asio::ip::address_v4> find_default_route_address();

// Always the given address.
LanAddressFinder fixed_lan_address(boost::asio::ip::address_v4 address);

// The interfaces named by the default routes (destination 0.0.0.0) of a /proc/net/route
// text, in table order.
std::vector<std::string> default_route_interfaces(std::string_view route_table);

}  // namespace yeru::lan_share
