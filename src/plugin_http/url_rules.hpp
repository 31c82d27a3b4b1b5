#pragma once
// How plugin URLs are judged: the URL patterns plugins declare and the user grants, the parts
// of a URL text that error messages and the rules use, and which hosts count as public. All
// pure functions, callable from any thread.

#include "config/url/web_url.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace yeru::plugin_http {

// True when the URL text matches the pattern, "*" standing for any run of characters. The
// comparison is textual and case-sensitive, and a pattern without "*" must equal the text.
// A "*" never lets the URL's scheme or authority differ from what the pattern's own scheme
// and authority allow: scheme, authority and the rest are matched each on its own, a "*" in
// the authority never stands for an "@", and a URL text whose authority the URL parser would
// read differently (control characters, spaces, no "://", extra slashes) matches no pattern
// with a "*". A pattern made only of "*" matches every text; one with a "*" but no "://"
// none.
bool url_pattern_matches(std::string_view pattern, std::string_view url);

// The texts patterns are compared with for a URL: our serialisation of the parsed URL, and the
// text as the plugin wrote it only where its scheme and authority read exactly as the
// serialisation's (a pattern written for the text's own path or query keeps matching it). A
// text whose host reads as another host ("127.0.1." is 127.0.0.1) is judged by the
// serialisation alone.
std::vector<std::string> pattern_subjects(std::string_view text, const config::WebUrl& url);

// The host of a parsed URL as the rules judge it: without IPv6 brackets or trailing dots.
std::string judged_host(const config::WebUrl& url);

// The text between the first "://" and the next "://" (or the end), cut before its first
// "/"; without "://", the whole text cut before its first "/". For error messages.
std::string url_authority(std::string_view url);

// The host a request to the URL connects to: lower case, without user information, port,
// IPv6 brackets or trailing dots, an IPv4 address in dotted-decimal form. For a text that does
// not parse as a web URL, taken from url_authority.
std::string url_host(std::string_view url);

// "localhost" and names under .localhost, .local or .internal, and addresses in any special
// range (net's one list); every other name counts as public without being looked up.
bool is_public_host(std::string_view host);

// A cloud metadata address, in any of its IPv4 and IPv6 spellings.
bool is_metadata_host(std::string_view host);

}  // namespace yeru::plugin_http
