#pragma once
// The guard in front of every route: only peers on the private LAN that address this server
// by one of its own names get through. Everything it reads was fixed when the share started.

#include "core/result.hpp"
#include "lan_share/http/api_answer.hpp"

#include <boost/asio/ip/address.hpp>


namespace yeru::lan_share {

struct ShareState;

// 10/8, 127/8, 172.16/12, 192.168/16 and 169.254/16; ::1, fc00::/7 and fe80::/10. Nothing
// else, not even an IPv4 address mapped into IPv6.
bool is_private_lan_ip(const boost::asio::ip::address& address);

// Success when the request may go on to routing; otherwise the 403 answer. Its steps, first
// refusal wins: OPTIONS (empty body); a peer off the private LAN; any proxy header; no
// readable Host; a Host other than "{lan_ip}:{port}", "localhost:{port}" or
// "127.0.0.1:{port}" (ASCII case ignored). Reads the header only.
Result<void, ShareResponse> lan_only_guard(const ShareState& share, const ShareRequest& request,
                                           const boost::asio::ip::address& peer);

}  // namespace yeru::lan_share
