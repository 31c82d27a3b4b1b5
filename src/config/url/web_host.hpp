#pragma once
// Host parsing of the URL Standard for special schemes: an IPv6 address in brackets, else a
// domain, which becomes an IPv4 address when its last label is a number. The URL parser uses
// it for the host of every URL.

#include "core/result.hpp"

#include <string>
#include <string_view>

namespace yeru::config {

// The serialised host: a lower-case ASCII domain, a dotted IPv4 address or a compressed IPv6
// address in brackets. A domain is percent-decoded and mapped with the standard's domain to
// ASCII (ICU's UTS #46) before the IPv4 parser sees it.
Result<std::string> parse_web_host(std::string_view input);

}  // namespace yeru::config
