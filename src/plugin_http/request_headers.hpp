#pragma once
// What a plugin may put into a request's head: the method token and header lines it passes,
// checked before anything is sent, and the response headers it gets back.

#include "core/result.hpp"
#include "net/http_client.hpp"

#include <map>
#include <string>
#include <string_view>

namespace yeru::plugin_http {

// The method upper-cased; an error when it is not an HTTP token.
Result<std::string> request_method(std::string_view method);

// The plugin's headers as request header lines. Refused: a name that is not an HTTP token, a
// value with a control character other than TAB (CR, LF and NUL among them), and the headers
// that frame the message or name its target, which the client writes itself.
Result<net::Headers> request_headers(const std::map<std::string, std::string>& headers);

// Response headers by lower-cased name; a value with a byte outside visible ASCII and TAB is
// left out, and of repeated names the last kept value wins.
std::map<std::string, std::string> response_header_map(const net::Headers& headers);

}  // namespace yeru::plugin_http
