// The share's route table. Table work stays on the connection; routes that touch the file
// system, or unpack bundle files, run on the blocking pool.

#include "lan_share/devices/api_checks.hpp"
#include "lan_share/front_end_routes.hpp"
#include "lan_share/workspace_access/lock_routes.hpp"
#include "lan_share/devices/pairing_routes.hpp"
#include "lan_share/workspace_access/read_routes.hpp"
#include "lan_share/http/router.hpp"
#include "lan_share/workspace_access/text_routes.hpp"

namespace yeru::lan_share {

namespace http = boost::beast::http;

// Rows that leave out .work get RouteWork::connection and run on a network thread shared with
// other connections, so a handler that may block needs this value.
constexpr RouteWork blocking = RouteWork::blocking_pool;

// Returns a new table by value; each ShareListener builds its own and keeps it for its lifetime.
// Route holds its path as a string_view, so a path added here must outlive the router, as these
// string literals do.
Router make_share_router() {
  // A row is found by path and method together, so /api/text can appear once for GET and once for
  // PUT. Body routes with a check_head refuse a caller before reading the body; /api/pair has none
  // and sets its own body_limit instead of the default. The fallback's unknown method and empty
  // path are never compared: it is chosen whenever no row has the path, so serve_front_end can be
  // called with any method. A known path with a wrong method does not reach it.
  return Router(
      {
          Route{.method = http::verb::get, .path = "/pair", .handler = &pair_page},
          Route{.method = http::verb::post, .path = "/api/pair", .handler = &api_pair, .reads_body = true,
                .body_limit = pair_body_limit},
          Route{.method = http::verb::get, .path = "/api/pair/status", .handler = &api_pair_status},
          Route{.method = http::verb::get, .path = "/lan-client.js", .handler = &lan_client_js},
          Route{.method = http::verb::get, .path = "/api/session", .handler = &api_session},
          Route{.method = http::verb::get, .path = "/api/tree", .handler = &api_tree, .work = blocking,
                .quick = &api_tree_quick},
          Route{.method = http::verb::get, .path = "/api/text", .handler = &api_text_get, .work = blocking,
                .quick = &api_text_get_quick, .room = &text_read_room},
          Route{.method = http::verb::put, .path = "/api/text", .handler = &api_text_put, .reads_body = true,
                .work = blocking, .check_head = &admit_writer_head},
          Route{.method = http::verb::get, .path = "/api/blob", .handler = &api_blob, .work = blocking},
          Route{.method = http::verb::post, .path = "/api/locks", .handler = &api_locks, .reads_body = true,
                .work = blocking, .check_head = &admit_writer_head},
          Route{.method = http::verb::post, .path = "/api/locks/renew", .handler = &api_locks_renew, .reads_body = true,
                .work = blocking, .check_head = &admit_writer_head},
          Route{.method = http::verb::post, .path = "/api/locks/release", .handler = &api_locks_release,
                .reads_body = true, .work = blocking, .check_head = &admit_writer_head_when_locked},
      },
      Route{.method = http::verb::unknown, .path = {}, .handler = &serve_front_end, .work = blocking});
}

}  // namespace yeru::lan_share
