#pragma once
// The share panel's view of a share: LanShareStatus as a compact JSON object with the keys
// running, url, qrSvg, port, hostLocked, readOnly and devices, in that order.

#include "core/json.hpp"

#include <boost/asio/ip/address_v4.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace yeru::lan_share {

struct ShareState;

// {"running":false,"url":null,"qrSvg":null,"port":null,"hostLocked":false,"readOnly":true,"devices":[]}
Json stopped_share_status();

// "http://{lan_ip}:{port}/pair#t={token}"
std::string pairing_url(const boost::asio::ip::address_v4& lan_ip, std::uint16_t port, std::string_view token);

// The status of a running share. A pairing token that is used up or expired is replaced
// first, so the QR code shown is always current. Devices come most recently seen first.
Json build_share_status(ShareState& share);

// Replaces the pairing token with a fresh one, current or not.
void regenerate_pairing_token(ShareState& share);

}  // namespace yeru::lan_share
