/*
 * Vets what a plugin supplies for the head of a request and reshapes the headers that come back.
 * The request side stops at the first bad item and returns an Error instead of a partial result,
 * while the response side silently drops a bad value and keeps the rest. Both rest on small
 * per-character tests, and no state is kept between calls.
 */
#include "plugin_http/request_headers.hpp"

#include "core/ascii.hpp"
#include "core/text_format.hpp"

#include <algorithm>
#include <array>

namespace yeru::plugin_http {

namespace {

// tchar of RFC 9110.
bool is_token(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return is_ascii_alnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

// Bytes from 0x80 up pass, so UTF-8 text is accepted in a request value, and so is an empty value.
bool is_allowed_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    // Where char is signed, a byte such as 0xC3 would be negative and count as below 0x20, so it
    // is compared as unsigned.
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7f;
  });
}

// Stricter than is_allowed_value: bytes from 0x80 up fail here too, so a response value holding
// UTF-8 text is left out of the map.
bool is_visible_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte >= 0x20 && byte <= 0x7e) || byte == '\t';
  });
}

// Written by the client from the URL and the body; a plugin's own would let it smuggle a
// second request or reach another virtual host than the one the rules judged.
constexpr std::array<std::string_view, 4> client_written{"host", "content-length", "transfer-encoding", "connection"};

}  // namespace

// The token test comes first, so the upper-casing only meets ASCII: "get" becomes "GET", while an
// empty method or "GET /" is refused.
Result<std::string> request_method(std::string_view method) {
  if (!is_token(method)) return Error{"invalid HTTP method"};
  std::string upper(method);
  std::transform(upper.begin(), upper.end(), upper.begin(), ascii_upper);
  return upper;
}

Result<net::Headers> request_headers(const std::map<std::string, std::string>& headers) {
  net::Headers lines;
  for (const auto& [name, value] : headers) {
    if (!is_token(name)) return Error{format_text("invalid header name: {}", name)};
    if (!is_allowed_value(value)) return Error{format_text("invalid header value for {}", name)};
    // Header names ignore case, and client_written is spelled in lower case, so "Host" and "HOST"
    // must be folded before the search to be caught.
    const std::string lower = ascii_lowercase(name);
    if (std::find(client_written.begin(), client_written.end(), lower) != client_written.end()) {
      return Error{format_text("the header {} is written by the client", name)};
    }
    // The line keeps the plugin's own spelling of the name; the folded copy serves only the
    // comparison.
    lines.push_back(net::Header{name, value});
  }
  return lines;
}

std::map<std::string, std::string> response_header_map(const net::Headers& headers) {
  std::map<std::string, std::string> map;
  for (const auto& header : headers) {
    if (!is_visible_value(header.value)) continue;
    // Folding the key makes "Set-Cookie" and "set-cookie" one entry, so a later value overwrites
    // the earlier one and is not joined to it.
    map[ascii_lowercase(header.name)] = header.value;
  }
  return map;
}

}  // namespace yeru::plugin_http
