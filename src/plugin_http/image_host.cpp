/*
 * Normalises a host name, then tests it against fixed local names and, when it reads as an IP
 * literal, against the public address ranges.
 */
#include "plugin_http/image_host.hpp"

#include "core/ascii.hpp"
#include "net/address_policy.hpp"

#include <boost/asio/ip/address.hpp>

#include <string>

namespace yeru::plugin_http {

bool blocked_image_host(std::string_view host) {
  std::string name = ascii_lowercase(host);
  while (!name.empty() && name.back() == '.') name.pop_back();
  // make_address takes an IPv6 literal without brackets, so "[::1]" is judged as "::1".
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  if (name.empty() || name == "localhost" || name.ends_with(".localhost") || name.ends_with(".local") ||
      name == "metadata" || name == metadata_host_name) {
    return true;
  }
  boost::system::error_code error;
  const auto address = boost::asio::ip::make_address(name, error);
  return !error && !net::is_public_address(address);
}

}  // namespace yeru::plugin_http
