#pragma once
// URL texts read into the WebUrl a request carries: a redirect's Location against the URL it
// answered, and the URLs the program builds from its own settings (catalog, downloads,
// sign-in), each read once, where its request is built.

#include "config/url/web_url.hpp"
#include "core/result.hpp"
#include "net/http_client.hpp"

#include <string_view>

namespace yeru::net {

// The URL our parser reads from the text, resolved against `base` when one is given. A text of
// another scheme is told apart from one that does not parse, for the error.
Result<config::WebUrl> read_url(std::string_view text, const config::WebUrl* base = nullptr);

// A text our parser refuses is an invalid request, answered like any other failed request,
// with the parser's reason.
Result<config::WebUrl, NetError> read_request_url(std::string_view text);

}  // namespace yeru::net
