// The share's route table. Paths the front-end serving builds (the client script, the read
// and write API, the bundle) are not routes yet: they reach the fallback, which answers 404.

#include "lan_share/pairing_routes.hpp"
#include "lan_share/router.hpp"

namespace yeru::lan_share {

namespace http = boost::beast::http;

namespace {

ShareResponse not_found(const RequestContext&) { return empty_response(http::status::not_found); }

}  // namespace

Router make_share_router() {
  return Router(
      {
          Route{.method = http::verb::get, .path = "/pair", .handler = &pair_page},
          Route{.method = http::verb::post, .path = "/api/pair", .handler = &api_pair, .reads_body = true},
          Route{.method = http::verb::get, .path = "/api/pair/status", .handler = &api_pair_status},
      },
      Route{.method = http::verb::unknown, .path = {}, .handler = &not_found});
}

}  // namespace yeru::lan_share
