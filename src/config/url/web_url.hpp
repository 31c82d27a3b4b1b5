#pragma once
// URLs of the two web schemes, parsed and serialised the way the URL Standard does for
// "special" schemes: the scheme and host are lower-cased, the default port is dropped,
// numeric IPv4 hosts are normalised (decimal, octal, hex, fewer than four parts), IPv6 hosts
// are compressed, host names outside ASCII are mapped to ASCII (UTS #46, as the standard's
// domain to ASCII), dot segments are removed and the characters the standard escapes are
// percent-encoded. Used wherever a URL is checked before it is handed to a client: the
// check and the client must see the same text.

#include "core/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace yeru::config {

struct WebUrl {
  std::string scheme;  // "http" or "https"
  std::string username;
  std::string password;
  std::string host;                  // serialised: domain, dotted IPv4 or bracketed IPv6
  std::optional<std::uint16_t> port;  // none when absent or the scheme's default
  std::string path;                  // always starts with "/"
  std::optional<std::string> query;     // without the "?"
  std::optional<std::string> fragment;  // without the "#"

  // The port as URL patterns see it: empty when none.
  std::string port_text() const;
  std::string serialize() const;
};

// Parses an absolute http or https URL; every other scheme is refused. Host names outside
// ASCII are mapped with the standard's domain to ASCII.
Result<WebUrl> parse_web_url(std::string_view input);

// Parses a URL against a base, as a browser resolves a link or a redirect's Location: a
// reference ("/x", "//host/x", "?q", "x", "http:x") takes what it leaves out from the base.
// The result is http or https as well.
Result<WebUrl> parse_web_url(std::string_view input, const WebUrl& base);

// The scheme of a URL text as the URL Standard reads it (leading and trailing C0 controls and
// spaces ignored, tabs and newlines dropped), lower-cased; none when the text starts with no
// scheme. Lets a caller tell an unsupported scheme from a URL that does not parse.
std::optional<std::string> url_scheme(std::string_view input);

}  // namespace yeru::config
