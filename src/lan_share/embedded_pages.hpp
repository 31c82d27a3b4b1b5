#pragma once
// The share's own pages, kept as files of their language under pages/ and compiled in at
// build time (cmake/embed_texts.cmake).

#include <string_view>

namespace yeru::lan_share {

// pages/pair.html: the page a scanned QR code opens, served as it is. Its script reads the
// token from the URL fragment (which the browser never sends to a server), asks to pair, and
// polls until the host decides.
extern const std::string_view pair_page_html;

// pages/lan-client.js: the script that tells the front end it runs over the LAN, with the two
// placeholder string literals "@PERMISSION@" and "@HOST_LOCKED@" (front_end_routes.cpp fills
// them in).
extern const std::string_view lan_client_script_template;

}  // namespace yeru::lan_share
