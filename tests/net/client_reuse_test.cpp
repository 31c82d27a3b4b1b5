// What the client keeps from one request to the next (easy handles, connections) and how its
// network threads share the work: nothing of a request may leak into the next one on the same
// handle, connections are used again, requests at once are spread and cancels find them.

#include "net/http_client.hpp"

#include "net/net_test_support.hpp"
#include "net/raw_server.hpp"
#include "support/https_server.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace yeru::net {
namespace {

using yeru::testing::HttpsServer;
using yeru::testing::parsed_url;
using yeru::testing::redirect_reply;
using yeru::testing::ScriptedReply;
using Clock = std::chrono::steady_clock;

// Checks the HTTP client against local servers, with each test reading both the client's result
// and what the server recorded: request contents, connection counts or request counts. Tests that
// depend on one handle or one pool of connections set a single network thread first; tests about
// sharing work set three. Requests go to a pinned host name, so the pin has to be in place before
// the first fetch. Parameterised cases shape or spoil the first exchange, and the second exchange
// shows whether anything was left behind.
constexpr const char* host = "reuse.test";

// The ten-second limit bounds a stuck transfer, and it is longer than the five-second waits in the
// cancel tests, so a result there cannot be this timeout.
Request get_of(const HttpsServer& server, std::string_view path) {
  Request request{.url = parsed_url(server.url(host, path))};
  request.total_timeout = std::chrono::seconds(10);
  return request;
}

// PrintTo is found by argument-dependent lookup, so a failing case prints its name instead of raw
// bytes. The shape function edits a plain GET of /first in place, and succeeds says whether that
// edited request should end well.
struct FirstRequest {
  const char* name;
  friend void PrintTo(const FirstRequest& c, std::ostream* out) { *out << c.name; }
  std::function<void(Request&)> shape;
  bool succeeds;
};

// The server is declared before the client fixture, so it is destroyed after it and outlives the
// client's connections.
class ReusedHandleTest : public ::testing::TestWithParam<FirstRequest> {
 protected:
  ReusedHandleTest() : server({.address = "127.0.0.3", .dns_names = {host}}) {
    fixture.pin(host, server);
    fixture.use_network_threads(1);  // every request on the one thread, so its handle is reused
    // The body must stay well above the 1000 bytes that the over_the_limit case allows, or that
    // request would succeed.
    server.route("/first", ScriptedReply{.body = std::string(40'000, 'f')});
    server.route("/hop", redirect_reply(302, "/first"));
    server.route("/second", ScriptedReply{.body = "second body"});
  }

  HttpsServer server;
  testing::ClientFixture fixture;
};

// The first result is only compared with the case's expectation; the real checks are on the second
// request, from both ends: what the client returned and what the server received.
TEST_P(ReusedHandleTest, TheNextRequestOnTheHandleIsSentAsGivenAndAnsweredWhole) {
  const FirstRequest& c = GetParam();
  Request first = get_of(server, "/first");
  c.shape(first);
  const auto first_result = fixture.fetch(first);
  EXPECT_EQ(first_result.ok(), c.succeeds) << (first_result.ok() ? "" : first_result.error().text);

  const auto second = fixture.fetch(get_of(server, "/second"));
  // This must stop the test on failure, because the lines below dereference the result.
  ASSERT_TRUE(second.ok()) << second.error().text;
  EXPECT_EQ(second->status, 200);
  EXPECT_EQ(second->body, "second body");
  EXPECT_EQ(second->url, server.url(host, "/second"));
  // Only /hop sends a redirect, so a location header here would be left over from the
  // redirect_followed case.
  EXPECT_EQ(find_header(second->headers, "location"), std::nullopt);

  const auto seen = server.requests();
  ASSERT_FALSE(seen.empty());
  // The last entry is taken, not a fixed index, because the number of requests varies by case:
  // following the redirect records /hop, /first and then /second.
  const auto& last = seen.back();
  EXPECT_EQ(last.target, "/second");
  EXPECT_EQ(last.method, "GET");
  EXPECT_EQ(last.body, "");
  // The post case sets all of x-first, authorization and content-type, and sends a body, so these
  // checks catch headers or a length carried over from it.
  EXPECT_EQ(last.header("x-first"), std::nullopt);
  EXPECT_EQ(last.header("authorization"), std::nullopt);
  EXPECT_EQ(last.header("content-type"), std::nullopt);
  EXPECT_EQ(last.header("content-length"), std::nullopt);
  EXPECT_EQ(last.header("user-agent"), "Yeru");
}

INSTANTIATE_TEST_SUITE_P(
    Firsts, ReusedHandleTest,
    ::testing::Values(
        FirstRequest{"post_with_body_and_headers",
                     [](Request& r) {
                       r.method = "POST";
                       r.body = "first body";
                       r.headers = {{"X-First", "1"}, {"Authorization", "Bearer t"}, {"Content-Type", "text/plain"}};
                     },
                     true},
        // a HEAD asks for no body: the next GET must get one
        FirstRequest{"head", [](Request& r) { r.method = "HEAD"; }, true},
        FirstRequest{"custom_method", [](Request& r) { r.method = "DELETE"; r.headers = {{"X-First", "1"}}; }, true},
        FirstRequest{"redirect_followed",
                     [](Request& r) {
                       const std::string text = r.url.serialize();
                       // Cutting at the last slash keeps scheme, host and port: an address ending
                       // in /first loses that part and gains /hop.
                       r.url = parsed_url(text.substr(0, text.rfind('/')) + "/hop");
                       // One redirect is just enough for /hop to /first, whose answer ends the
                       // chain.
                       r.max_redirects = 1;
                       r.headers = {{"X-First", "1"}};
                     },
                     true},
        // stopped part-way by its sink, its limit or its head check: the handle is still clean
        FirstRequest{"sink_refused",
                     [](Request& r) { r.body_sink = [](std::string_view) -> Status { return Error{"no"}; }; }, false},
        FirstRequest{"over_the_limit", [](Request& r) { r.max_body_bytes = 1000; }, false},
        FirstRequest{"head_refused",
                     [](Request& r) { r.head_check = [](int, const Headers&) -> Status { return Error{"no"}; }; },
                     false},
        // an address refused: the next request is not held to the policy
        FirstRequest{"refused_address", [](Request& r) { r.address_policy = AddressPolicy::public_only; }, false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Content-Length counts the body alone. With the body "hello" the head announces 5, so the 7 bytes
// of "garbage" lie past the end of the answer.
struct OversentCase {
  const char* name;
  friend void PrintTo(const OversentCase& c, std::ostream* out) { *out << c.name; }
  bool tls;
  std::string body;      // what the first answer announces and sends
  std::string trailing;  // sent right behind the body, in the same write
  std::vector<testing::RawWrite> later = {};  // then sent on the same connection
};

class OversentAnswerTest : public ::testing::TestWithParam<OversentCase> {};

// An answer followed by more bytes than it announced leaves its connection unusable: the
// next request to the host goes out on another and gets its own answer, never those bytes.
TEST_P(OversentAnswerTest, TheConnectionIsNotUsedAgain) {
  const OversentCase& c = GetParam();
  testing::RawHttpServer server("127.0.0.6", c.tls, {host}, [&c](int index) {
    // Index 0 gets the spoiled answer and every later index this well-formed one, so the second
    // body shows which bytes the client took as its answer.
    if (index > 0) return std::vector<testing::RawWrite>{{"HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecond"}};
    // Head, body and trailing bytes are joined in one string so that they leave in one write; the
    // later writes are appended after it, each with its own delay.
    std::vector<testing::RawWrite> writes{
        {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(c.body.size()) + "\r\n\r\n" + c.body + c.trailing}};
    writes.insert(writes.end(), c.later.begin(), c.later.end());
    return writes;
  });
  testing::ClientFixture fixture;
  fixture.pin(host, "127.0.0.6", server.port());
  fixture.use_network_threads(1);
  const std::string origin = std::string(c.tls ? "https" : "http") + "://" + host + ":" + std::to_string(server.port());
  Request request{.url = parsed_url(origin + "/first")};
  // The plain cases use http addresses, so both schemes have to be allowed.
  request.protocols = Protocols::http_and_https;
  request.total_timeout = std::chrono::seconds(10);
  const auto first = fixture.fetch(request);
  ASSERT_TRUE(first.ok()) << first.error().text;
  EXPECT_EQ(first->body, c.body);
  // The longest delay among the cases is 100 ms. A case with a longer one needs a longer sleep
  // here, or the second request could go out before the stray bytes come.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // every stray byte has arrived
  request.url = parsed_url(origin + "/second");
  const auto second = fixture.fetch(request);
  ASSERT_TRUE(second.ok()) << second.error().text;
  EXPECT_EQ(second->body, "second");
  // Exactly two: one would mean the spoiled connection was used again, three that a request was
  // sent over a further one.
  EXPECT_EQ(server.connections(), 2);
}

// A complete answer in its own right, with the same length as "second", so a client that read it
// as the next answer would report success and only the body would differ.
const std::string forged = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nforged";

INSTANTIATE_TEST_SUITE_P(
    Answers, OversentAnswerTest,
    ::testing::Values(
        // the stray bytes right behind a short answer
        OversentCase{"tls_behind", true, "hello", "garbage"},
        OversentCase{"plain_behind", false, "hello", forged},
        // in a write of their own, at once or a little later
        OversentCase{"tls_own_write", true, "hello", "", {{"garbage"}}},
        OversentCase{"tls_later", true, "hello", "", {{forged, std::chrono::milliseconds(100)}}},
        OversentCase{"plain_later", false, "hello", "", {{"garbage", std::chrono::milliseconds(100)}}},
        // right behind a long body, in the same last chunk
        OversentCase{"tls_long_body", true, std::string(100'000, 'l'), forged},
        OversentCase{"plain_long_body", false, std::string(100'000, 'l'), forged}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Requests that keep a number in flight go out on the connections of those that ended: a kept
// connection that another request has already taken is never shut under it, and no more
// connections are opened than requests run at once.
TEST(KeptConnections, RequestsInFlightTogetherOpenNoMoreConnectionsThanThey) {
  for (const bool tls : {false, true}) {
    testing::RawHttpServer server("127.0.0.7", tls, {host}, [](int) {
      return std::vector<testing::RawWrite>{{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"}};
    });
    testing::ClientFixture fixture;
    fixture.pin(host, "127.0.0.7", server.port());
    fixture.use_network_threads(1);
    Request request{.url = parsed_url(std::string(tls ? "https" : "http") + "://" + host + ":" +
                                      std::to_string(server.port()) + "/")};
    request.protocols = Protocols::http_and_https;
    request.total_timeout = std::chrono::seconds(10);
    constexpr int in_flight = 16;
    constexpr int total = 800;
    // Guards the two counters and the failures, which the result callbacks change while the test
    // thread polls.
    std::mutex mutex;
    int started = 0;
    int answered = 0;
    std::vector<std::string> failures;
    // A std::function, so that the callback can call it again by name; each answer starts the next
    // request and keeps the number in flight steady.
    std::function<void()> start_one = [&] {
      fixture.client().start(request, [&](NetResult result) {
        bool again = false;
        {
          std::lock_guard lock(mutex);
          ++answered;
          if (!result.ok()) failures.push_back(result.error().text);
          // The next start is claimed under the lock, so the total is never passed: 16 begin,
          // answers 1 to 784 each start one more, which makes 800, and the last 16 start none.
          again = started < total;
          if (again) ++started;
        }
        // Called after the lock is released, since a result delivered during start would lock the
        // same mutex again on this thread.
        if (again) start_one();
      });
    };
    // Set in full before the first start, while no callback can run yet; counting inside the loop
    // would race with early answers.
    started = in_flight;
    for (int i = 0; i < in_flight; ++i) start_one();
    ASSERT_TRUE(yeru::testing::wait_until(
        [&] {
          std::lock_guard lock(mutex);
          return answered == total;
        },
        std::chrono::seconds(60)));
    // The message is built only when the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(failures.empty()) << failures.size() << " failed, the first: " << failures.front();
    EXPECT_LE(server.connections(), in_flight) << (tls ? "https" : "http");
  }
}

class NetworkThreadsTest : public ::testing::Test {
 protected:
  NetworkThreadsTest() : server({.address = "127.0.0.4", .dns_names = {host}}) { fixture.pin(host, server); }

  HttpsServer server;
  testing::ClientFixture fixture;
};

TEST_F(NetworkThreadsTest, RequestsOneAfterAnotherKeepUsingOneConnection) {
  server.route("/again", ScriptedReply{.body = "again"});
  for (const unsigned threads : {1U, 3U}) {
    fixture.use_network_threads(threads);
    // The server counts over both rounds, so each round is measured from its own starting value.
    const std::size_t before = server.connection_count();
    for (int i = 0; i < 9; ++i) {
      const auto result = fixture.fetch(get_of(server, "/again"));
      ASSERT_TRUE(result.ok()) << result.error().text;
    }
    EXPECT_EQ(server.connection_count() - before, 1u) << threads << " network threads";
  }
}

TEST_F(NetworkThreadsTest, RequestsAtOnceAreSpreadOverTheThreads) {
  fixture.use_network_threads(3);
  // The stall keeps the six requests open together, so that later ones are placed while earlier
  // ones still run.
  server.route("/slow", ScriptedReply{.body = "s", .stall_before_head = std::chrono::milliseconds(200)});
  // Shared ownership, because the head checks hold these and the requests may still be running
  // when the test body ends.
  auto threads = std::make_shared<std::vector<std::thread::id>>();
  auto mutex = std::make_shared<std::mutex>();
  for (int i = 0; i < 6; ++i) {
    // The head check runs on the network thread that carries the request.
    Request request = get_of(server, "/slow");
    request.head_check = [threads, mutex](int, const Headers&) -> Status {
      std::lock_guard lock(*mutex);
      threads->push_back(std::this_thread::get_id());
      return {};
    };
    fixture.client().start(std::move(request), [](NetResult) {});
  }
  ASSERT_TRUE(yeru::testing::wait_until([&] {
    std::lock_guard lock(*mutex);
    return threads->size() == 6;
  }));
  std::lock_guard lock(*mutex);
  // std::unique drops only neighbouring equals, so the ids are sorted first: A B C A B C becomes A
  // A B B C C and leaves 3. This proves that each thread carried some request, not that each
  // carried two.
  std::sort(threads->begin(), threads->end());
  EXPECT_EQ(std::unique(threads->begin(), threads->end()) - threads->begin(), 3);
}

TEST_F(NetworkThreadsTest, CancelsReachEveryThreadAndTheOthersGoOn) {
  fixture.use_network_threads(3);
  // Far longer than the five-second wait below, so a result that arrives in time comes from the
  // cancel and not from an answer.
  server.route("/never", ScriptedReply{.stall_before_head = std::chrono::seconds(30)});
  server.route("/quick", ScriptedReply{.body = "quick"});
  constexpr int count = 6;
  std::vector<std::shared_ptr<yeru::testing::Mailbox<NetResult>>> stalled;
  std::vector<RequestId> ids;
  for (int i = 0; i < count; ++i) {
    auto box = std::make_shared<yeru::testing::Mailbox<NetResult>>();
    ids.push_back(fixture.client().start(get_of(server, "/never"), [box](NetResult r) { box->put(std::move(r)); }));
    stalled.push_back(box);
  }
  // Cancelling waits until the server has seen all six, so the cancels meet requests that are
  // already under way.
  ASSERT_TRUE(yeru::testing::wait_until([&] { return server.request_count("/never") == count; }));
  for (const RequestId id : ids) fixture.client().cancel(id);
  for (auto& box : stalled) {
    const auto result = box->wait(std::chrono::seconds(5));
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(result->ok());
    EXPECT_EQ(result->error().kind, FailureKind::cancelled);
  }
  for (int i = 0; i < count; ++i) {
    const auto quick = fixture.fetch(get_of(server, "/quick"));
    ASSERT_TRUE(quick.ok()) << quick.error().text;
    EXPECT_EQ(quick->body, "quick");
  }
}

TEST_F(NetworkThreadsTest, ClosingTheClientCancelsWhatRunsOnEveryThread) {
  server.route("/never", ScriptedReply{.stall_before_head = std::chrono::seconds(30)});
  // Counted atomically because callbacks may run on different network threads.
  auto cancelled = std::make_shared<std::atomic<int>>(0);
  constexpr int count = 5;
  {
    // The test builds its own client, since it has to destroy it part-way; that client therefore
    // needs the server's certificate authority and the host pin given here.
    auto client = HttpClient::create(ClientOptions{.test_network = [&] {
                                                     auto network = std::make_shared<TestNetwork>();
                                                     network->ca_pem = server.ca_pem();
                                                     network->hosts[host] = PinnedHost{
                                                         boost::asio::ip::make_address_v4(server.address()),
                                                         std::nullopt};
                                                     return network;
                                                   }(),
                                                   .network_threads = 3});
    for (int i = 0; i < count; ++i) {
      client->start(get_of(server, "/never"), [cancelled](NetResult result) {
        if (!result.ok() && result.error().kind == FailureKind::cancelled) ++*cancelled;
      });
    }
    ASSERT_TRUE(yeru::testing::wait_until([&] { return server.request_count("/never") == count; }));
    const auto closing = Clock::now();
    client.reset();
    // Below both the ten-second request limit and the 30-second stall, so closing cannot have
    // simply waited for the requests to end.
    EXPECT_LT(Clock::now() - closing, std::chrono::seconds(5));
  }
  // Read with no further wait: every callback must have run by the time the client is gone.
  EXPECT_EQ(cancelled->load(), count);
}

}  // namespace
}  // namespace yeru::net
