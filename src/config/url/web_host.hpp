#pragma once
// Host parsing of the URL Standard for special schemes: an IPv6 address in brackets, else a
// domain, which becomes an IPv4 address when its last label is a number. The URL parser uses
// it for the host of every URL.

#include "core/result.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace yeru::config {

// A host longer than any real one (a DNS name has at most 253 bytes; this leaves room for text
// outside ASCII and for percent-encoding) is refused before it is mapped: the mapping's cost
// grows faster than the length.
inline constexpr std::size_t max_host_bytes = 1024;

// The serialised host: a lower-case ASCII domain, a dotted IPv4 address or a compressed IPv6
// address in brackets. A domain is percent-decoded and mapped with the standard's domain to
// ASCII (ICU's UTS #46) before the IPv4 parser sees it.
Result<std::string> parse_web_host(std::string_view input);

}  // namespace yeru::config
