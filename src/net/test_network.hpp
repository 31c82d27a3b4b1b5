#pragma once
// The network as tests see it: a test CA, host names pinned to loopback addresses (no real
// name is ever looked up) and the addresses that count as public. Unit tests and the command
// driver (--test-network FILE) build one and hand it to the client; the program itself never
// reads one from its environment, flags or files.

#include "core/result.hpp"

#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yeru::net {

struct PinnedHost {
  boost::asio::ip::address_v4 address;  // always in 127.0.0.0/8
  std::optional<std::uint16_t> port;    // none: the URL's own port
};

// A client on a test network connects to loopback addresses only, whatever a URL or a
// redirect names.
struct TestNetwork {
  std::string ca_pem;  // trusted in addition to the system's roots
  std::map<std::string, PinnedHost, std::less<>> hosts;  // lower-case host name -> where it lives
  std::vector<boost::asio::ip::address> public_addresses;  // loopback addresses that count as public
  std::vector<boost::asio::ip::address> metadata_addresses;  // loopback addresses that count as cloud metadata

  // The pin of a host name, compared without regard to ASCII case.
  const PinnedHost* find_host(std::string_view host) const;
  bool counts_as_public(const boost::asio::ip::address& address) const;
  bool counts_as_metadata(const boost::asio::ip::address& address) const;
};

// Reads the JSON file of the command driver:
//   {"ca": "-----BEGIN CERTIFICATE-----...", "hosts": {"download.example": "127.0.0.2:8443"},
//    "public": ["127.0.0.3"], "metadata": ["127.0.0.9"]}
// Every address must be a loopback address.
Result<TestNetwork> read_test_network(const std::filesystem::path& file);
Result<TestNetwork> parse_test_network(std::string_view json_text);

}  // namespace yeru::net
