/*
 * Turns a plugin's call into one HTTP exchange and its answer. The command reads the arguments,
 * has the permission rules judge the URL, checks method and headers, then starts the client and
 * returns before the transfer ends. Hooks set on the outgoing request note what they learn in a
 * shared Exchange, which the completion reads to choose between the JSON answer and an error text.
 * Permission is judged before method and headers, so a call that fails several checks is answered
 * with the permission refusal.
 */
#include "plugin_http/plugin_request.hpp"

#include "config/url/web_url.hpp"
#include "core/ascii.hpp"
#include "core/text_format.hpp"
#include "plugin_http/answer_text.hpp"
#include "plugin_http/plugin_net.hpp"
#include "plugin_http/request_headers.hpp"
#include "plugin_http/url_rules.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>

namespace yeru::plugin_http {

using framework::CommandCall;
using framework::CommandResult;

namespace {

constexpr unsigned redirect_limit = 5;
// 10 × 1024 × 1024 bytes, inclusive: a body of exactly this length still passes.
constexpr std::uint64_t body_limit = 10'485'760;

struct PluginRequest {
  RequestFacts facts;
  PluginUrl url;  // read once, here; the rules, the request and its redirects take it as it was read
  std::optional<std::map<std::string, std::string>> headers;
  // Absent and empty differ for the permission rules, though both send an empty body.
  std::optional<std::string> body;
  bool binary = false;
};

// What the network thread learns while the request runs; read by the completion, which the
// client posts after the transfer is over.
struct Exchange {
  // Tells a failure while reading the response from one before any response came.
  bool head_received = false;
  std::optional<std::string> redirect_refusal;  // the rule's text for a redirect target
  std::optional<std::uint64_t> over_limit;      // the length that broke the body limit
  std::string body;
};

std::string upper_case(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), ascii_upper);
  return text;
}

Result<PluginRequest> read_request(const CommandCall& call) {
  auto plugin_id = TRY(call.require<std::string>("pluginId"));
  auto url = TRY(call.require<std::string>("url"));
  const auto method = TRY(call.require<std::string>("method"));
  auto headers = TRY(call.optional<StringMap>("headers"));
  auto body = TRY(call.optional<std::string>("body"));
  const bool binary = TRY(call.optional<bool>("binary")).value_or(false);
  // Presence counts, not length: a GET with body "" is not body-less, so it needs a granted
  // pattern or an account host.
  const bool has_body = body.has_value();
  // The method is upper-cased because the permission rules and the HEAD test compare it exactly;
  // "get" counts as "GET".
  return PluginRequest{.facts = {std::move(plugin_id), upper_case(method), has_body},
                       .url = PluginUrl::read(std::move(url)),
                       .headers = std::move(headers),
                       .body = std::move(body),
                       .binary = binary};
}

// Scheme, host and port together, so a redirect from http to https on the same host already
// changes the origin.
std::string origin_of(const config::WebUrl& url) { return url.scheme() + "://" + url.host() + ":" + url.port_text(); }

// Credentials the plugin meant for one origin never travel to another.
void drop_credentials_across_origins(net::RedirectHop& hop) {
  if (origin_of(hop.from_url) == origin_of(hop.to_url)) return;
  std::erase_if(hop.headers, [](const net::Header& header) {
    const std::string name = ascii_lowercase(header.name);
    return name == "authorization" || name == "cookie" || name == "proxy-authorization";
  });
}

// An absent or malformed length gives 0, leaving the limit to the count of received bytes: "12,
// 12" stops at the comma and yields 0. A number too large for 64 bits becomes the maximum, so it
// still breaks the limit.
Result<std::uint64_t> announced_length(const net::Headers& headers) {
  const auto length = net::find_header(headers, "content-length");
  if (!length) return std::uint64_t{0};
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(length->data(), length->data() + length->size(), value);
  if (error == std::errc::result_out_of_range) return std::numeric_limits<std::uint64_t>::max();
  if (error != std::errc() || end != length->data() + length->size()) return std::uint64_t{0};
  return value;
}

net::Request build_request(const PluginRequest& request, const config::WebUrl& url, net::Headers headers,
                           net::AddressPolicy reach, const std::shared_ptr<PolicyTable>& table,
                           const NetEnvironment& environment, const std::shared_ptr<Exchange>& exchange) {
  net::Request out{.method = request.facts.method, .url = url};
  if (request.binary) out.headers.push_back(net::Header{"accept-encoding", "identity"});
  out.headers.insert(out.headers.end(), headers.begin(), headers.end());
  out.body = request.body.value_or("");
  out.total_timeout = request.binary ? environment.time_limits.binary_request : environment.time_limits.request;
  // Connecting may use up the whole time budget; only the total limit bounds it.
  out.connect_timeout = out.total_timeout;
  // The body limit is kept below, where the length that broke it is known.
  out.max_body_bytes = std::numeric_limits<std::uint64_t>::max();
  out.protocols = net::Protocols::http_and_https;
  out.address_policy = reach;
  out.max_redirects = redirect_limit;
  // The hook runs after the command has returned, so it owns copies of the facts and domains and
  // shares the table. It reads the policy afresh at each redirect: a plugin revoked meanwhile is
  // refused at the next one.
  out.redirect_check = [table, facts = request.facts, account_domains = environment.account_domains,
                        exchange](net::RedirectHop& hop) -> Status {
    auto allowed = check_permission(*table, facts, PluginUrl::of(hop.to_url), account_domains);
    if (!allowed) {
      exchange->redirect_refusal = allowed.error();
      return Error{allowed.error()};
    }
    // Each hop gets its own reach: a granted URL that redirects to a host allowed only by name
    // drops from not_metadata to public_only.
    hop.address_policy = *allowed;
    drop_credentials_across_origins(hop);
    return {};
  };
  // The length a HEAD response announces is that of a body it never sends.
  const bool has_response_body = request.facts.method != "HEAD";
  out.head_check = [exchange, has_response_body](int, const net::Headers& response_headers) -> Status {
    exchange->head_received = true;
    // Without this, a HEAD for a 20 MB file would be refused although no body follows.
    if (!has_response_body) return {};
    const std::uint64_t length = TRY(announced_length(response_headers));
    if (length > body_limit) {
      exchange->over_limit = length;
      return Error{"the response is over the limit"};
    }
    // The stated length (within the limit) is room enough for the body, whatever it sends.
    exchange->body.reserve(static_cast<std::size_t>(length));
    return {};
  };
  out.body_sink = [exchange](std::string_view chunk) -> Status {
    // Counted before appending, so the chunk that crosses the limit is never stored: 10,485,000
    // held plus 1,000 arriving gives 10,486,000, which is refused and reported. This also catches
    // bodies with no stated length or a wrong one.
    const std::uint64_t held = exchange->body.size() + chunk.size();
    if (held > body_limit) {
      exchange->over_limit = held;
      return Error{"the response is over the limit"};
    }
    exchange->body.append(chunk);
    return {};
  };
  return out;
}

// The answer's JSON text, or the error the call is rejected with.
Result<std::string> answer(net::NetResult result, const Exchange& exchange, const PluginRequest& request) {
  // Tested first, because a hook's refusal also arrives as a failed result, and the general texts
  // below would hide the size.
  if (exchange.over_limit) return Error{format_text("响应超过 10MB（{} 字节），已拒绝", *exchange.over_limit)};
  if (!result) {
    const net::NetError& error = result.error();
    if (error.kind == net::FailureKind::redirect_refused && exchange.redirect_refusal) {
      return Error{*exchange.redirect_refusal};
    }
    if (exchange.head_received) return Error{format_text("读取响应失败: {}（{}）", error.text, request.url.text)};
    return Error{format_text("请求失败: {}", error.text)};
  }
  return response_answer_text(result->status, response_header_map(result->headers), exchange.body, request.binary);
}

void settle_answer(const Resolver& resolver, Result<std::string> text) {
  if (text) {
    resolver.settle(JsonAnswer{std::move(text).value()});
  } else {
    resolver.reject(text.error());
  }
}

}  // namespace

CommandResult plugin_http_request_command(CommandCall& call) {
  auto request = TRY(read_request(call));
  auto& plugin_net = call.state<PluginNet>();
  // A copy, so a later set_environment does not change a request already under way.
  const NetEnvironment environment = plugin_net.environment();
  const auto table = plugin_net.shared_policies();
  // A refusal returns here, before anything is sent.
  const net::AddressPolicy reach =
      TRY(check_permission(*table, request.facts, request.url, environment.account_domains));
  // The rules let through only a URL that parsed.
  const config::WebUrl& url = *request.url.parsed;
  if (!environment.client) return Error{"请求失败: no HTTP client"};
  // Only validity is tested here; the outgoing request carries the upper-cased text.
  if (auto method = request_method(request.facts.method); !method) {
    return Error{format_text("方法无效: {}", method.error())};
  }
  auto headers = request_headers(request.headers.value_or(StringMap{}));
  if (!headers) return Error{format_text("请求失败: {}", headers.error())};

  auto exchange = std::make_shared<Exchange>();
  // Built before `request` moves into the completion below, since `url` refers into it.
  net::Request outgoing =
      build_request(request, url, std::move(headers).value(), reach, table, environment, exchange);
  // The completion holds the exchange and request itself, as this call's locals are gone by then.
  environment.client->start(std::move(outgoing), [resolver = call.resolver, exchange,
                                                  request = std::move(request)](net::NetResult result) {
    settle_answer(resolver, answer(std::move(result), *exchange, request));
  });
  return framework::AnswerLater{};
}

}  // namespace yeru::plugin_http
