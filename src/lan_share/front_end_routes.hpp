#pragma once
// The application's own front end for paired browsers: the pages start-up hands the share
// (front_end_pages.hpp) on every path no API route claims, with a small script that tells the
// front end it runs over the LAN. The entry page and the service worker go only to browsers
// that carry the device cookie; others are sent to the pairing page.

#include "lan_share/http/router.hpp"

#include <string>
#include <string_view>

namespace yeru::lan_share {

RouteResult lan_client_js(const RequestContext& context);    // GET /lan-client.js
RouteResult serve_front_end(const RequestContext& context);  // every other path, any method

// window.__YERU_LAN_CLIENT__={"api":"/api","permission":…,"hostLocked":…}; then a
// crypto.randomUUID for pages that lack one (plain HTTP is not a secure context).
std::string lan_client_script(std::string_view permission, bool host_locked);

// The element the entry page gets before its first "</head>".
inline constexpr std::string_view lan_client_element = R"(<script src="/lan-client.js"></script>)";

}  // namespace yeru::lan_share
