#pragma once
// Which hosts remote images may come from, judged by name before any connection. Addresses
// are judged again at connect time, for every hop, by the client's public-only policy: a
// name is never looked up here, so a name that resolves to a private address is caught when
// the connection is made, whatever its lookups answered before.

#include <string_view>

namespace yeru::plugin_http {

// The cloud metadata service's host name.
inline constexpr std::string_view metadata_host_name = "metadata.google.internal";

// True for an empty host, "localhost" and names under .localhost or .local, "metadata" and
// the metadata host name, and an address outside the public ranges (net's one list). Trailing
// dots and ASCII case do not matter; an IPv6 address may come with or without its brackets.
bool blocked_image_host(std::string_view host);

}  // namespace yeru::plugin_http
