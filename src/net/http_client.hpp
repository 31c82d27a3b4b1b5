#pragma once
// The one HTTP client of the program: catalog and tool downloads, plugin requests, remote
// images and sign-in all go out through it. Transfers run on a few network threads of its
// own (libcurl's multi interface, one per thread, each keeping its connections alive for
// the next request to the same host; name lookups and TLS sessions are shared); each
// request's completion is posted to the executor the client was created with, so a slow
// request never holds a thread of the runtime.
//
//   auto client = HttpClient::create({.completions = app.runtime().io_context().get_executor()});
//   client->start(Request{.url = std::move(url), .max_body_bytes = 1 << 20}, [](auto result) { ... });
//
// Every request uses no proxy (whatever the environment says), follows redirects only as far
// as its own policy allows, checking each hop, and is limited in time and body size.

#include "config/url/web_url.hpp"
#include "core/result.hpp"
#include "net/address_policy.hpp"
#include "net/test_network.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yeru::net {

struct Header {
  std::string name;
  std::string value;
};
using Headers = std::vector<Header>;

// The value of the first header of that name (names compare without regard to ASCII case).
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name);

enum class Protocols { https_only, http_and_https };

// libcurl's receive buffer unless a request asks for another.
inline constexpr std::size_t default_receive_buffer_bytes = 16 * 1024;

// One redirect about to be followed. The request's check may refuse it (its error ends the
// request) or change the next request's method and headers.
struct RedirectHop {
  int status = 0;
  config::WebUrl from_url;
  config::WebUrl to_url;  // resolved against from_url by our parser
  std::string method;  // of the next request (303, and 301/302 after POST, switch to GET)
  Headers headers;     // of the next request
  bool body_dropped = false;  // the next request carries no body
  AddressPolicy address_policy = AddressPolicy::any;  // of the next request (the current one's until changed)
};
using RedirectCheck = std::function<Status(RedirectHop& hop)>;

// Receives the final response's body chunk by chunk, in order, on the network thread: it
// must not block for long. An error ends the transfer with that error's text.
using BodySink = std::function<Status(std::string_view chunk)>;

// Sees the final response's status and headers on the network thread before any body byte is
// taken (never a redirect that is followed, nor an informational head). An error ends the
// transfer with that error's text, so a response can be turned down by its head alone.
using HeadCheck = std::function<Status(int status, const Headers& headers)>;

struct Request {
  std::string method = "GET";
  // As our parser read it, where the request was built (or as a check judged it): never a text
  // to be read again, so every request names one and no text stands in for it.
  config::WebUrl url;
  Headers headers = {};
  std::string body = {};
  // Both limits cover the whole request, redirects included.
  std::chrono::milliseconds total_timeout{30'000};
  std::chrono::milliseconds connect_timeout{10'000};
  // The transfer stops as soon as more than this many body bytes have arrived (or the
  // response announces more).
  std::uint64_t max_body_bytes = 1024 * 1024;
  Protocols protocols = Protocols::https_only;
  AddressPolicy address_policy = AddressPolicy::any;
  unsigned max_redirects = 0;  // 0: a redirect is answered as the response it is
  RedirectCheck redirect_check = {};  // none: every hop within max_redirects is followed
  BodySink body_sink = {};       // none: the body is collected into Response::body
  HeadCheck head_check = {};     // runs before the announced length is compared with the limit
  // libcurl's receive buffer: the default suits small bodies; a large download is read in
  // fewer, larger chunks with more. Kept below the size the allocator maps afresh each time.
  std::size_t receive_buffer_bytes = default_receive_buffer_bytes;
};

struct Response {
  int status = 0;
  Headers headers;
  std::string body;  // empty when the request had a body sink
  std::string url;   // the URL that answered, after redirects
  std::string peer_address;  // the address actually connected to
};

enum class FailureKind {
  invalid_request,      // bad URL, protocol not allowed, header with CR/LF/NUL
  unresolved_host,
  refused_address,      // the address policy refused the peer
  connect,
  tls,
  timeout,
  body_too_large,
  redirect_refused,     // the redirect check said no, or the hop's protocol is not allowed
  too_many_redirects,
  sink_failed,          // the body sink answered an error
  cancelled,
  transfer,             // anything else on the wire
  head_refused,         // the head check answered an error
  head_too_large,       // the response's header lines are over the limit ("response header too large")
};

struct NetError {
  FailureKind kind;
  std::string text;
};

using NetResult = Result<Response, NetError>;
using Completion = std::function<void(NetResult)>;
using RequestId = std::uint64_t;

struct ClientOptions {
  boost::asio::any_io_executor completions = {};  // where completions run
  // Tests only: the trusted CA, hosts pinned to loopback, addresses that count as public.
  std::shared_ptr<const TestNetwork> test_network = {};
  std::string user_agent = "Yeru";
  // Network threads, each started with the first request it is given.
  unsigned network_threads = 2;
};

class HttpClient {
 public:
  // Creates the client; its network threads start with the first requests.
  static std::shared_ptr<HttpClient> create(ClientOptions options);
  // Ends the network threads; requests still running complete as cancelled. Not from a
  // completion, body sink or redirect check of this client.
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Any thread. `done` runs exactly once, on the completions executor.
  RequestId start(Request request, Completion done);
  // Any thread. A request that has not completed yet completes as cancelled.
  void cancel(RequestId id);

  const ClientOptions& options() const;

 private:
  struct Impl;
  explicit HttpClient(ClientOptions options);
  std::unique_ptr<Impl> m_impl;
};

}  // namespace yeru::net
