#pragma once
// URLs of the two web schemes, parsed and serialised the way the URL Standard does for
// "special" schemes: the scheme and host are lower-cased, the default port is dropped,
// numeric IPv4 hosts are normalised (decimal, octal, hex, fewer than four parts), IPv6 hosts
// are compressed, host names outside ASCII are mapped to ASCII (UTS #46, as the standard's
// domain to ASCII), dot segments are removed and the characters the standard escapes are
// percent-encoded. Used wherever a URL is checked before it is handed to a client: the
// check and the client must see the same URL, so a WebUrl is made by the parser alone and
// handed on as it is, never as text to be read again.

#include "core/result.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace yeru::config {

// Longer URLs are refused as they are: no server takes a request line near this long.
inline constexpr std::size_t max_url_bytes = 64 * 1024;

class WebUrl;

// Parses an absolute http or https URL; every other scheme is refused. Host names outside
// ASCII are mapped with the standard's domain to ASCII.
Result<WebUrl> parse_web_url(std::string_view input);

// Parses a URL against a base, as a browser resolves a link or a redirect's Location: a
// reference ("/x", "//host/x", "?q", "x", "http:x") takes what it leaves out from the base.
// The result is http or https as well.
Result<WebUrl> parse_web_url(std::string_view input, const WebUrl& base);

namespace detail {
// What the parser fills in, part by part, before it becomes a WebUrl.
struct WebUrlParts {
  std::string scheme;
  std::string username;
  std::string password;
  std::string host;
  std::optional<std::uint16_t> port;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};
}  // namespace detail

class WebUrl {
 public:
  const std::string& scheme() const { return m_parts.scheme; }  // "http" or "https"
  const std::string& username() const { return m_parts.username; }
  const std::string& password() const { return m_parts.password; }
  // Serialised: a domain, a dotted IPv4 address or a bracketed IPv6 address.
  const std::string& host() const { return m_parts.host; }
  // None when absent or the scheme's default.
  std::optional<std::uint16_t> port() const { return m_parts.port; }
  const std::string& path() const { return m_parts.path; }  // always starts with "/"
  const std::optional<std::string>& query() const { return m_parts.query; }        // without the "?"
  const std::optional<std::string>& fragment() const { return m_parts.fragment; }  // without the "#"

  // The port as URL patterns see it: empty when none.
  std::string port_text() const;
  std::string serialize() const;
  // What goes on the wire: the fragment is never sent.
  std::string serialize_without_fragment() const;

 private:
  explicit WebUrl(detail::WebUrlParts parts) : m_parts(std::move(parts)) {}
  friend Result<WebUrl> parse_web_url(std::string_view input);
  friend Result<WebUrl> parse_web_url(std::string_view input, const WebUrl& base);

  detail::WebUrlParts m_parts;
};

// The scheme of a URL text as the URL Standard reads it (leading and trailing C0 controls and
// spaces ignored, tabs and newlines dropped), lower-cased; none when the text starts with no
// scheme. Lets a caller tell an unsupported scheme from a URL that does not parse.
std::optional<std::string> url_scheme(std::string_view input);

}  // namespace yeru::config
