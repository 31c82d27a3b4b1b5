/*
 * Finds the route for a method and path, and splits a raw request target into the path and query
 * that such a lookup needs. Matches are pointers into the router's own storage, so they are valid
 * only while that router lives.
 */
#include "lan_share/http/router.hpp"

namespace yeru::lan_share {

namespace http = boost::beast::http;

Router::Router(std::vector<Route> routes, Route fallback) : m_routes(std::move(routes)), m_fallback(fallback) {}

RouteMatch Router::match(http::verb method, std::string_view path) const {
  RouteMatch result;
  bool path_known = false;
  for (const auto& route : m_routes) {
    if (route.path != path) continue;
    path_known = true;
    if (route.method == method || (method == http::verb::head && route.method == http::verb::get)) {
      // allowed_methods may already hold text here: PUT on a path whose GET row comes first leaves
      // "GET,HEAD". It is meaningful only when route is null.
      result.route = &route;
      return result;
    }
    if (!result.allowed_methods.empty()) result.allowed_methods += ',';
    result.allowed_methods += std::string(http::to_string(route.method));
    if (route.method == http::verb::get) result.allowed_methods += ",HEAD";
  }
  if (!path_known) result.route = &m_fallback;
  return result;
}

std::optional<RequestTarget> split_request_target(std::string_view target) {
  if (!target.starts_with('/')) {
    // The absolute form a proxy would send: the path starts after the authority.
    const auto scheme_end = target.find("://");
    if (scheme_end == std::string_view::npos) return std::nullopt;
    const auto path_start = target.find_first_of("/?", scheme_end + 3);
    target = path_start == std::string_view::npos ? std::string_view("/") : target.substr(path_start);
  }
  const auto question = target.find('?');
  const std::string_view path = target.substr(0, question);
  RequestTarget split;
  split.path = std::string(path.empty() ? std::string_view("/") : path);
  if (question != std::string_view::npos) split.query = std::string(target.substr(question + 1));
  return split;
}

}  // namespace yeru::lan_share
