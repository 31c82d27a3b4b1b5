/*
 * Finds the host's IPv4 address by joining two system sources: the kernel's route table names the
 * interfaces that carry a default route, and getifaddrs supplies the addresses. The route table is
 * read first, so a host without a default route is refused before the interfaces are listed.
 * Failures to read either source and the lack of a match become errors with one common prefix.
 */
#include "lan_share/lan_address.hpp"

#include "core/io_error.hpp"
#include "core/stored_file.hpp"
#include "core/text_format.hpp"

#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <sstream>

namespace yeru::lan_share {

namespace {

Error address_error(std::string_view cause) { return Error{format_text("无法获取局域网地址：{}", cause)}; }

Error no_address_error() {
  return address_error("The Local IP Address wasn't available in the network interfaces list/table");
}

Error query_error(std::string_view system_message) {
  return address_error(format_text("An error occurred executing the underlying strategy error.\n{}", system_message));
}

struct IfaddrsDeleter {
  void operator()(ifaddrs* list) const { freeifaddrs(list); }
};

}  // namespace

std::vector<std::string> default_route_interfaces(std::string_view route_table) {
  std::vector<std::string> interfaces;
  std::istringstream lines{std::string(route_table)};
  std::string line;
  std::getline(lines, line);  // the column titles
  while (std::getline(lines, line)) {
    std::istringstream columns(line);
    std::string name;
    std::string destination;
    // A blank or cut-off row has no second column and is skipped, not treated as an error.
    if (!(columns >> name >> destination)) continue;
    if (destination != "00000000") continue;
    // Two default routes through eth0, say with different metrics, give one entry at the place of
    // the first.
    if (std::find(interfaces.begin(), interfaces.end(), name) == interfaces.end()) interfaces.push_back(name);
  }
  return interfaces;
}

Result<boost::asio::ip::address_v4> find_default_route_address() {
  auto route_table = read_regular_file("/proc/net/route");
  if (!route_table) return query_error(route_table.error());
  const auto interfaces = default_route_interfaces(*route_table);
  if (interfaces.empty()) return no_address_error();

  ifaddrs* raw = nullptr;
  if (getifaddrs(&raw) != 0) return query_error(last_os_error_text());
  // Owns the list from here on, so each return below frees it; the address leaves as a copy.
  const std::unique_ptr<ifaddrs, IfaddrsDeleter> list(raw);
  // The order of this list decides, not that of the route table: with routes on wlan0 then eth0
  // and a list of lo, eth0, wlan0, eth0's address is the answer.
  for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
    // getifaddrs gives a null ifa_addr for an interface without an address, so the null test must
    // come before the family is read.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    if (std::find(interfaces.begin(), interfaces.end(), entry->ifa_name) == interfaces.end()) continue;
    sockaddr_in address{};
    // Copied by bytes into a real sockaddr_in, as reading through a cast pointer would break the
    // aliasing rules.
    std::copy_n(reinterpret_cast<const unsigned char*>(entry->ifa_addr), sizeof address,
                reinterpret_cast<unsigned char*>(&address));
    return boost::asio::ip::address_v4(ntohl(address.sin_addr.s_addr));
  }
  return no_address_error();
}

LanAddressFinder fixed_lan_address(boost::asio::ip::address_v4 address) {
  return [address]() -> Result<boost::asio::ip::address_v4> { return address; };
}

}  // namespace yeru::lan_share
