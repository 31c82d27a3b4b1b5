#pragma once
// The share's route table: exact path matches (no case or trailing-slash folding, the query
// not included), HEAD answered by GET routes, 405 for a known path with another method, and
// a fallback for every other path.

#include "lan_share/http/api_answer.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/beast/http/verb.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yeru::lan_share {

struct ShareState;

// What a handler gets: the request (body read when its route reads one), the split target
// and the peer's address.
struct RequestContext {
  const ShareRequest& request;
  std::string_view path;
  std::string_view query;
  boost::asio::ip::address peer;
  ShareState& share;
};

using RouteHandler = RouteResult (*)(const RequestContext& context);

// A route's answer given on the connection's thread when it can be given without blocking;
// none sends the request on to the route's handler on the blocking pool.
using QuickHandler = std::optional<ShareReply> (*)(const RequestContext& context);

// A route's checks that need only the header (device, permission, origin): they run before
// any byte of the body is read, so a stranger's body is never read, held or parsed.
using HeadCheck = ApiStatus (*)(ShareState& share, const ShareRequest& request);

// The largest request body any route reads; a longer one is refused with 413.
inline constexpr std::uint64_t request_body_limit = 33554432;

// Where a handler runs: table work stays on the connection's strand; file-system work goes
// to the runtime's blocking pool so that it never holds up a network thread.
enum class RouteWork { connection, blocking_pool };

struct Route {
  boost::beast::http::verb method = boost::beast::http::verb::get;
  std::string_view path;
  RouteHandler handler = nullptr;
  bool reads_body = false;
  RouteWork work = RouteWork::connection;
  HeadCheck check_head = nullptr;
  QuickHandler quick = nullptr;  // tried first, for blocking_pool routes
};

struct RouteMatch {
  const Route* route = nullptr;  // the route or the fallback; null for a method not allowed
  std::string allowed_methods;   // the Allow header of a 405, e.g. "GET,HEAD"
};

class Router {
 public:
  Router(std::vector<Route> routes, Route fallback);

  RouteMatch match(boost::beast::http::verb method, std::string_view path) const;

 private:
  std::vector<Route> m_routes;
  Route m_fallback;
};

// The path and query of a request target ("/p?q" or "http://host/p?q"); none for any other
// form.
struct RequestTarget {
  std::string path;
  std::string query;
};
std::optional<RequestTarget> split_request_target(std::string_view target);

// The share's own routes and fallback (share_routes.cpp).
Router make_share_router();

}  // namespace yeru::lan_share
