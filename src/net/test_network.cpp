#include "net/test_network.hpp"

#include "core/ascii.hpp"
#include "core/json.hpp"
#include "core/stored_file.hpp"
#include "core/text_format.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

namespace yeru::net {

namespace {

Result<boost::asio::ip::address_v4> loopback_v4(std::string_view text) {
  boost::system::error_code error;
  const auto address = boost::asio::ip::make_address_v4(std::string(text), error);
  if (error || !address.is_loopback()) return Error{format_text("not a loopback address: {}", text)};
  return address;
}

Result<PinnedHost> read_pin(std::string_view text) {
  PinnedHost pin;
  const auto colon = text.find(':');
  pin.address = TRY(loopback_v4(text.substr(0, colon)));
  if (colon != std::string_view::npos) {
    const auto port_text = text.substr(colon + 1);
    std::uint16_t port = 0;
    const auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // from_chars reads "80x" as 80 and stops at the x, so the end check is what refuses it. 70000
    // does not fit 16 bits and comes back as an error, as does the empty text after a trailing
    // colon.
    if (error != std::errc() || end != port_text.data() + port_text.size() || port == 0) {
      return Error{format_text("bad port in {}", text)};
    }
    pin.port = port;
  }
  return pin;
}

Status read_addresses(const Json& document, const char* key, std::vector<boost::asio::ip::address>& addresses) {
  const auto listed = document.find(key);
  // A missing key is not an error: the list stays empty.
  if (listed == document.end()) return ok_status();
  if (!listed->is_array()) return Error{format_text("\"{}\" must be an array", key)};
  for (const auto& item : *listed) {
    if (!item.is_string()) return Error{format_text("\"{}\" lists addresses as strings", key)};
    addresses.emplace_back(TRY(loopback_v4(item.get<std::string>())));
  }
  return ok_status();
}

}  // namespace

const PinnedHost* TestNetwork::find_host(std::string_view host) const {
  const auto found = hosts.find(ascii_lowercase(host));
  return found == hosts.end() ? nullptr : &found->second;
}

bool TestNetwork::counts_as_public(const boost::asio::ip::address& address) const {
  return std::find(public_addresses.begin(), public_addresses.end(), address) != public_addresses.end();
}

bool TestNetwork::counts_as_metadata(const boost::asio::ip::address& address) const {
  return std::find(metadata_addresses.begin(), metadata_addresses.end(), address) != metadata_addresses.end();
}

Result<TestNetwork> parse_test_network(std::string_view json_text) {
  const Json document = TRY(parse_json(json_text));
  if (!document.is_object()) return Error{"the test network must be a JSON object"};
  TestNetwork network;
  if (const auto ca = document.find("ca"); ca != document.end()) {
    if (!ca->is_string()) return Error{"\"ca\" must be a string"};
    network.ca_pem = ca->get<std::string>();
  }
  if (const auto hosts = document.find("hosts"); hosts != document.end()) {
    if (!hosts->is_object()) return Error{"\"hosts\" must be an object"};
    for (const auto& [name, where] : hosts->items()) {
      if (!where.is_string()) return Error{format_text("the address of {} must be a string", name)};
      // Names that differ only in case share one key, and emplace keeps the first one met; the
      // later pin is still parsed, so a bad address there fails the read.
      network.hosts.emplace(ascii_lowercase(name), TRY(read_pin(where.get<std::string>())));
    }
  }
  TRY(read_addresses(document, "public", network.public_addresses));
  TRY(read_addresses(document, "metadata", network.metadata_addresses));
  return network;
}

Result<TestNetwork> read_test_network(const std::filesystem::path& file) {
  const auto text = read_regular_file(file);
  if (!text) return Error{format_text("{}: {}", file.string(), text.error())};
  return parse_test_network(*text);
}

}  // namespace yeru::net
