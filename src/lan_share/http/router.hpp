#pragma once
// The share's route table: exact path matches (no case or trailing-slash folding, the query
// not included), HEAD answered by GET routes, 405 for a known path with another method, and
// a fallback for every other path.

#include "lan_share/http/api_answer.hpp"
#include "lan_share/http/byte_budget.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/beast/http/verb.hpp>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yeru::lan_share {

struct ShareState;

// Room an answer holds in the text bounds, the device's and the share's, from before it is
// built until its last byte has been sent (or its connection has gone): an answer waiting for
// a reader that reads slowly, or not at all, still counts.
struct AnswerRoom {
  std::shared_ptr<ByteBudget> device_budget;  // kept while its lease lives
  ByteBudget::Lease device;
  ByteBudget::Lease share;

  std::uint64_t bytes() const { return std::min(device.bytes(), share.bytes()); }
  // The answer is built: what it holds now is its size.
  void shrink_to(std::uint64_t bytes) {
    device.shrink_to(bytes);
    share.shrink_to(bytes);
  }
  void release() {
    device.release();
    share.release();
    device_budget.reset();
  }
};

// What a handler gets: the request (body read when its route reads one), the split target
// and the peer's address; and, from a connection, the room its answer holds until it is sent
// (none when a handler is called on its own).
struct RequestContext {
  const ShareRequest& request;
  std::string_view path;
  std::string_view query;
  boost::asio::ip::address peer;
  ShareState& share;
  AnswerRoom* answer_room = nullptr;
};

using RouteHandler = RouteResult (*)(const RequestContext& context);

// A route's answer given on the connection's thread when it can be given without blocking;
// none sends the request on to the route's handler on the blocking pool.
using QuickHandler = std::optional<ShareReply> (*)(const RequestContext& context);

// The room in the text bounds a route's answer will need, found on the blocking pool before
// the handler runs: the connection waits for it without holding a thread, then runs the
// handler with the room taken. None when the answer needs no room (a refusal, for one).
struct RoomNeeded {
  std::string device_id;
  std::uint64_t bytes = 0;
};
using RoomCheck = std::optional<RoomNeeded> (*)(const RequestContext& context);

// A route's checks that need only the header (device, permission, origin): they run before
// any byte of the body is read, so a stranger's body is never read, held or parsed.
using HeadCheck = ApiStatus (*)(ShareState& share, const ShareRequest& request);

// The largest request body a route reads unless it says otherwise; a longer one is refused
// with 413.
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
  RoomCheck room = nullptr;      // for blocking_pool routes whose answers need room
  std::uint64_t body_limit = request_body_limit;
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
