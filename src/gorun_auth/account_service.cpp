/*
 * Builds the token and userinfo requests of sign-in and sends them synchronously over an
 * asynchronous HTTP client. Both calls share one request builder that sets the limits, and one
 * wait that turns the client's callback into a return value. A bad URL, a transport failure and a
 * missed deadline all come back as a NetError.
 */
#include "gorun_auth/account_service.hpp"

#include "core/percent.hpp"
#include "core/text_format.hpp"
#include "net/request_url.hpp"
#include "net/status_text.hpp"

#include <chrono>
#include <future>
#include <memory>

namespace yeru::gorun_auth {

namespace {

constexpr std::chrono::seconds request_timeout{20};
// The client ends every request within its own limit; this only guards against a completion
// that never comes.
constexpr std::chrono::seconds completion_deadline{40};
constexpr std::uint64_t body_limit = 1024 * 1024;

// A service base that makes no URL fails the request as the client fails one it cannot send.
Result<net::Request, net::NetError> account_request(std::string method, std::string_view url) {
  // An unreadable URL returns here, before the client is involved.
  net::Request request{.method = std::move(method), .url = TRY(net::read_request_url(url))};
  request.total_timeout = request_timeout;
  request.connect_timeout = request_timeout;
  request.max_body_bytes = body_limit;
  request.protocols = net::Protocols::https_only;
  request.max_redirects = 0;  // a redirect is answered as the response it is
  return request;
}

// Blocks the calling thread, so it must not be the thread the client needs to run its completion.
net::NetResult send_and_wait(net::HttpClient& client, net::Request request) {
  // Shared with the callback because a completion may still arrive after the deadline, when this
  // function has returned; a promise on the stack would be gone by then.
  auto promise = std::make_shared<std::promise<net::NetResult>>();
  auto answer = promise->get_future();
  const auto id = client.start(std::move(request), [promise](net::NetResult result) { promise->set_value(std::move(result)); });
  if (answer.wait_for(completion_deadline) != std::future_status::ready) {
    client.cancel(id);
    return net::NetError{net::FailureKind::timeout, "the request gave no answer in time"};
  }
  return answer.get();
}

}  // namespace

std::string exchange_form(std::string_view code, std::string_view verifier) {
  return form_encode({{"grant_type", "authorization_code"},
                      {"code", code},
                      {"client_id", client_id},
                      {"redirect_uri", redirect_uri},
                      {"code_verifier", verifier}});
}

// Unlike the code exchange, a refresh carries neither the redirect address nor a verifier.
std::string refresh_form(std::string_view refresh_token) {
  return form_encode({{"grant_type", "refresh_token"}, {"refresh_token", refresh_token}, {"client_id", client_id}});
}

net::NetResult post_token_form(net::HttpClient& client, std::string_view base, std::string form) {
  // The path begins with a slash and is simply appended, so `base` must not end with one.
  auto request = TRY(account_request("POST", std::string(base) + std::string(token_path)));
  request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  request.body = std::move(form);
  return send_and_wait(client, std::move(request));
}

// The access token travels in the Authorization header and not in the URL.
net::NetResult get_userinfo(net::HttpClient& client, std::string_view base, std::string_view access_token) {
  auto request = TRY(account_request("GET", std::string(base) + std::string(userinfo_path)));
  request.headers.push_back({"Authorization", format_text("Bearer {}", access_token)});
  return send_and_wait(client, std::move(request));
}

std::string http_status_cause(int status) { return "HTTP " + net::status_text(status); }

}  // namespace yeru::gorun_auth
