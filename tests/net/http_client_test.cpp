/*
 * Drives the HTTP client against scripted servers on loopback addresses and checks what it answers
 * on success, on limits and on refusals. A test gives server paths their scripted replies, sends a
 * request through the client fixture, usually under a host name pinned to the server, and compares
 * the result with what the server recorded. Routes and pins have to be in place before the request
 * that relies on them. Server and fixture are built anew for each test, so the recorded requests
 * and connection counts start from nothing. Many refusals are checked from both ends: the failure
 * kind the caller gets, and the count of requests that did or did not arrive.
 */
#include "net/http_client.hpp"

#include "net/net_test_support.hpp"
#include "support/https_server.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace yeru::net {
namespace {

using yeru::testing::HttpsServer;
using yeru::testing::parsed_url;
using yeru::testing::RecordedRequest;
using yeru::testing::redirect_reply;
using yeru::testing::ScriptedReply;
using Framing = ScriptedReply::Framing;
using Clock = std::chrono::steady_clock;

constexpr const char* host = "files.test";

// Both host names are pinned to the one server, so a redirect can change host without a second
// server. The pins are needed because the test network resolves no other names.
class HttpClientTest : public ::testing::Test {
 protected:
  HttpClientTest() : server({.address = "127.0.0.2", .dns_names = {host, "other.test"}}) {
    fixture.pin(host, server);
    fixture.pin("other.test", server);
  }

  // Leaves protocols, address policy, redirects and body limit at their defaults, so each test
  // sets just what it is about. The path may carry a query. The 10 s limit is shorter than the 30
  // s stalls used below: a client that wrongly waits for a stalled reply ends with a timeout
  // instead of holding up the run.
  Request get(std::string_view path) {
    Request request{.url = parsed_url(server.url(host, path))};
    request.total_timeout = std::chrono::seconds(10);
    return request;
  }

  // Members are destroyed in reverse order, so the client fixture goes first, while the server it
  // talks to still exists.
  HttpsServer server;
  testing::ClientFixture fixture;
};

TEST_F(HttpClientTest, AnswersStatusHeadersBodyAndPeerOnTheCompletionThread) {
  server.route("/hello", ScriptedReply{.status = 201, .headers = {{"X-Note", "a  b"}}, .body = "hi there"});
  std::thread::id completed_on;
  // The callback holds its own reference to the mailbox, so the mailbox stays alive for as long as
  // the callback does.
  auto box = std::make_shared<yeru::testing::Mailbox<NetResult>>();
  fixture.client().start(get("/hello?x=1"), [&completed_on, box](NetResult result) {
    // Stored before the put: once the wait below has returned an answer, the thread id is already
    // in place.
    completed_on = std::this_thread::get_id();
    box->put(std::move(result));
  });
  const auto result = box->wait();
  ASSERT_TRUE(result && result->ok()) << (result ? result->error().text : "no answer");
  const Response& response = result->value();
  EXPECT_EQ(response.status, 201);
  EXPECT_EQ(response.body, "hi there");
  // The lookup finds "X-Note" under a lower-case name, and the two spaces inside the value must
  // come through unchanged.
  EXPECT_EQ(find_header(response.headers, "x-note"), "a  b");
  EXPECT_EQ(response.peer_address, "127.0.0.2");
  EXPECT_EQ(response.url, server.url(host, "/hello?x=1"));
  EXPECT_EQ(completed_on, fixture.completion_thread());
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  // The route was registered without the query, which still has to reach the server as part of the
  // request target.
  EXPECT_EQ(seen[0].target, "/hello?x=1");
  // The request sets no user agent, so this is what the client sends by itself.
  EXPECT_EQ(seen[0].header("user-agent"), "Yeru");
}

TEST_F(HttpClientTest, SendsMethodHeadersAndBodyAsGiven) {
  server.route("/echo", ScriptedReply{.body = "ok"});
  Request request = get("/echo");
  request.method = "PUT";
  request.body = R"({"a":1})";
  // libcurl reads a header given as a name and a bare colon as one to leave out. An empty value
  // therefore needs its own form to be sent, and X-Empty checks that it arrives as an empty string
  // and does not vanish.
  request.headers = {{"Accept-Encoding", "identity"}, {"X-Empty", ""}};
  ASSERT_TRUE(fixture.fetch(request).ok());
  const auto seen = server.requests().at(0);
  EXPECT_EQ(seen.method, "PUT");
  EXPECT_EQ(seen.body, R"({"a":1})");
  EXPECT_EQ(seen.header("accept-encoding"), "identity");
  EXPECT_EQ(seen.header("x-empty"), "");
  EXPECT_EQ(seen.header("content-type"), std::nullopt);  // no form type is made up
  // libcurl can add Expect: 100-continue to an upload by itself, which would hold the body back
  // for an interim answer.
  EXPECT_EQ(seen.header("expect"), std::nullopt);
}

struct BodyCase {
  const char* name;
  // GoogleTest finds this friend by argument-dependent lookup and prints the case name in its
  // messages instead of the raw bytes of the struct.
  friend void PrintTo(const BodyCase& c, std::ostream* out) { *out << c.name; }
  Framing framing;
  std::size_t body_size;
  bool accepted;
};

// Joins the server and client of the base fixture with GetParam, so each case runs against a fresh
// pair.
class BodyLimitTest : public HttpClientTest, public ::testing::WithParamInterface<BodyCase> {};

TEST_P(BodyLimitTest, StopsOneByteOverTheLimitWhateverTheFraming) {
  constexpr std::uint64_t limit = 64 * 1024;
  const BodyCase& c = GetParam();
  // The limit of 65,536 bytes does not fall on a full chunk: it takes 65 chunks of 1000 bytes and
  // one of 536. One byte more makes the last chunk 537, so the client has to count bytes within a
  // chunk. With chunked and close-delimited framing no length is announced, and counting is the
  // one way to notice the excess.
  server.route("/body", ScriptedReply{.body = std::string(c.body_size, 'x'), .framing = c.framing, .chunk_size = 1000});
  Request request = get("/body");
  request.max_body_bytes = limit;
  const auto result = fixture.fetch(request);
  if (c.accepted) {
    ASSERT_TRUE(result.ok()) << result.error().text;
    EXPECT_EQ(result->body.size(), c.body_size);
  } else {
    ASSERT_FALSE(result.ok());
    // The kind matters as much as the failure: stopping the transfer must be reported as the size
    // limit, not as a broken connection.
    EXPECT_EQ(result.error().kind, FailureKind::body_too_large) << result.error().text;
  }
}

INSTANTIATE_TEST_SUITE_P(Framings, BodyLimitTest,
                         ::testing::Values(
                             // exactly the limit passes, one byte more does not, however it is framed
                             BodyCase{"length_at_limit", Framing::content_length, 64 * 1024, true},
                             BodyCase{"length_over", Framing::content_length, 64 * 1024 + 1, false},
                             BodyCase{"chunked_at_limit", Framing::chunked, 64 * 1024, true},
                             BodyCase{"chunked_over", Framing::chunked, 64 * 1024 + 1, false},
                             BodyCase{"closed_at_limit", Framing::close_delimited, 64 * 1024, true},
                             BodyCase{"closed_over", Framing::close_delimited, 64 * 1024 + 1, false},
                             // far over the limit: stopped long before the end
                             BodyCase{"chunked_far_over", Framing::chunked, 8 * 1024 * 1024, false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(HttpClientTest, RefusesAnAnnouncedLengthOverTheLimitBeforeTheBody) {
  // The head announces 10 GB and then stalls: the answer must not wait for the body.
  server.route("/huge", ScriptedReply{.body = "x",
                                      .declared_length = 10'000'000'000ull,
                                      .stall_after_bytes = 0,
                                      .stall = std::chrono::seconds(30)});
  const auto started = Clock::now();
  // The request sets no body limit, so this relies on the default being below 10 GB.
  const auto result = fixture.fetch(get("/huge"));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, FailureKind::body_too_large);
  // Waiting for the body would last until the 10 s request limit, so it would fail here as well as
  // on the kind above.
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
}

// Five of the ten announced bytes arrive. The short body must not pass as a success, and the
// transfer kind, as opposed to a timeout, shows that the client noticed the end of the data and
// did not sit out its time limit.
TEST_F(HttpClientTest, ABodyShorterThanItsLengthIsAnError) {
  server.route("/short", ScriptedReply{.body = "12345", .declared_length = 10});
  const auto result = fixture.fetch(get("/short"));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, FailureKind::transfer) << result.error().text;
}

TEST_F(HttpClientTest, StreamsTheBodyToTheSinkInOrder) {
  std::string body;
  // The alphabet repeats every 26 bytes, and 7000 is 269 * 26 + 6, so neighbouring chunks start
  // six letters apart. A chunk that was lost or swapped with its neighbour would break the pattern
  // and fail the comparison.
  for (int i = 0; i < 200'000; ++i) body += static_cast<char>('a' + i % 26);
  server.route("/stream", ScriptedReply{.body = body, .framing = Framing::chunked, .chunk_size = 7000});
  std::string received;
  int chunks = 0;
  Request request = get("/stream");
  // The sink writes to locals by reference. That works because fetch returns the finished result,
  // and they are read after it.
  request.body_sink = [&](std::string_view chunk) {
    received.append(chunk);
    ++chunks;
    return ok_status();
  };
  const auto result = fixture.fetch(request);
  ASSERT_TRUE(result.ok()) << result.error().text;
  // With a sink set, the bytes go there and the response body stays empty.
  EXPECT_TRUE(result->body.empty());
  EXPECT_EQ(received, body);
  // More than one call shows that the body is handed on in pieces and not gathered first.
  EXPECT_GT(chunks, 1);
}

TEST_F(HttpClientTest, ASinkErrorEndsTheTransferWithItsText) {
  server.route("/stream", ScriptedReply{.body = std::string(100'000, 'z')});
  Request request = get("/stream");
  request.body_sink = [](std::string_view) -> Status { return Error{"disk full"}; };
  const auto result = fixture.fetch(request);
  ASSERT_FALSE(result.ok());
  // A sink that fails has its own kind, so a caller can tell a local problem from a network one,
  // and the sink's text comes through unchanged.
  EXPECT_EQ(result.error().kind, FailureKind::sink_failed);
  EXPECT_EQ(result.error().text, "disk full");
}

struct StallCase {
  const char* name;
  friend void PrintTo(const StallCase& c, std::ostream* out) { *out << c.name; }
  ScriptedReply reply;
};

class StallTest : public HttpClientTest, public ::testing::WithParamInterface<StallCase> {};

TEST_P(StallTest, TheTotalTimeLimitCoversHeadAndBody) {
  server.route("/slow", GetParam().reply);
  Request request = get("/slow");
  request.total_timeout = std::chrono::milliseconds(400);
  const auto started = Clock::now();
  const auto result = fixture.fetch(request);
  const auto elapsed = Clock::now() - started;
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, FailureKind::timeout) << result.error().text;
  // The lower bound shows that the time limit ended the request and not some earlier failure; it
  // leaves 50 ms below the 400 ms limit for timer differences. The upper bound is far below the 30
  // s stall.
  EXPECT_GE(elapsed, std::chrono::milliseconds(350));
  EXPECT_LT(elapsed, std::chrono::seconds(3));
}

INSTANTIATE_TEST_SUITE_P(
    Stalls, StallTest,
    ::testing::Values(
        // nothing at all arrives
        StallCase{"before_head", ScriptedReply{.body = "late", .stall_before_head = std::chrono::seconds(30)}},
        // half the body, then silence
        StallCase{"mid_body", ScriptedReply{.body = std::string(1000, 'b'), .stall_after_bytes = 500,
                                            .stall = std::chrono::seconds(30)}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Each hop takes 250 ms, which is within the 400 ms limit, but the two together take 500 ms. A
// limit that started afresh on each hop would let this request succeed. Three redirects are
// allowed so that the redirect count cannot be what ends it.
TEST_F(HttpClientTest, TheTimeLimitSpansEveryRedirectHop) {
  server.route("/a", ScriptedReply{.status = 302, .headers = {{"Location", "/b"}}, .stall_before_head = std::chrono::milliseconds(250)});
  server.route("/b", ScriptedReply{.body = "end", .stall_before_head = std::chrono::milliseconds(250)});
  Request request = get("/a");
  request.max_redirects = 3;
  request.total_timeout = std::chrono::milliseconds(400);
  const auto result = fixture.fetch(request);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, FailureKind::timeout) << result.error().text;
}

TEST_F(HttpClientTest, CancelEndsAStalledRequest) {
  server.route("/never", ScriptedReply{.stall_before_head = std::chrono::seconds(30)});
  auto box = std::make_shared<yeru::testing::Mailbox<NetResult>>();
  const RequestId id = fixture.client().start(get("/never"), [box](NetResult result) { box->put(std::move(result)); });
  // Cancelling has to wait until the server has counted the request; otherwise it could hit one
  // that has not been sent yet, which is a different case.
  ASSERT_TRUE(yeru::testing::wait_until([&] { return server.request_count("/never") == 1; }));
  fixture.client().cancel(id);
  // Five seconds is less than the request's own 10 s limit, so an answer within this wait comes
  // from the cancel and not from the timeout.
  const auto result = box->wait(std::chrono::seconds(5));
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(result->ok());
  EXPECT_EQ(result->error().kind, FailureKind::cancelled);
}

TEST_F(HttpClientTest, RedirectsAreAnsweredAsTheyAreUnlessAllowed) {
  server.route("/from", redirect_reply(302, "/to"));
  server.route("/to", ScriptedReply{.body = "arrived"});
  // With no redirects allowed, a 302 counts as a successful answer that the caller can inspect,
  // not as a failure.
  const auto unfollowed = fixture.fetch(get("/from"));
  ASSERT_TRUE(unfollowed.ok());
  EXPECT_EQ(unfollowed->status, 302);
  EXPECT_EQ(find_header(unfollowed->headers, "location"), "/to");
  EXPECT_EQ(server.request_count("/to"), 0u);

  Request request = get("/from");
  request.max_redirects = 1;
  const auto followed = fixture.fetch(request);
  ASSERT_TRUE(followed.ok()) << followed.error().text;
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, "arrived");
  // The response carries the URL that finally answered, not the one first asked for.
  EXPECT_EQ(followed->url, server.url(host, "/to"));
}

TEST_F(HttpClientTest, StopsAfterTheAllowedNumberOfRedirects) {
  server.route("/r1", redirect_reply(301, "/r2"));
  server.route("/r2", redirect_reply(307, "/r3"));
  server.route("/r3", redirect_reply(308, "/r4"));
  server.route("/r4", ScriptedReply{.body = "end"});
  Request request = get("/r1");
  // Two redirects lead from /r1 through /r2 to /r3, whose own redirect would be the third. Once
  // following is allowed, running past the limit is an error, unlike a limit of zero, where the
  // redirect itself is the answer.
  request.max_redirects = 2;
  const auto result = fixture.fetch(request);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, FailureKind::too_many_redirects);
  EXPECT_EQ(server.request_count("/r4"), 0u);
  // One more allowed redirect is enough for the same chain, so the failure above came from the
  // count alone.
  request.max_redirects = 3;
  EXPECT_EQ(fixture.fetch(request)->body, "end");
}

TEST_F(HttpClientTest, EveryHopPassesTheCheckWhichMayChangeOrRefuseIt) {
  server.route("/start", redirect_reply(302, server.url("other.test", "/next")));
  server.route("/next", ScriptedReply{.body = "done"});
  std::vector<std::string> hops;
  Request request = get("/start");
  request.headers = {{"Authorization", "Bearer secret"}, {"X-Keep", "1"}};
  request.max_redirects = 5;
  // The check receives the hop by reference before it is sent, and its edits decide what goes out:
  // Authorization is erased here and must be missing from the next request, while X-Keep must
  // still be there.
  request.redirect_check = [&](RedirectHop& hop) -> Status {
    hops.push_back(hop.from_url.serialize() + " -> " + hop.to_url.serialize());
    std::erase_if(hop.headers, [](const Header& h) { return h.name == "Authorization"; });
    return ok_status();
  };
  ASSERT_TRUE(fixture.fetch(request).ok());
  ASSERT_EQ(hops.size(), 1u);
  EXPECT_EQ(hops[0], server.url(host, "/start") + " -> " + server.url("other.test", "/next"));
  const auto next = server.requests().back();
  EXPECT_EQ(next.header("authorization"), std::nullopt);
  EXPECT_EQ(next.header("x-keep"), "1");
  // The Host header has to be made from the new URL, port included, and not carried over from the
  // first host.
  EXPECT_EQ(next.header("host"), "other.test:" + std::to_string(server.port()));

  // The same request with a check that returns an error: the hop is not taken, and the caller gets
  // the check's own text.
  request.redirect_check = [](RedirectHop&) -> Status { return Error{"not that way"}; };
  const auto refused = fixture.fetch(request);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, FailureKind::redirect_refused);
  EXPECT_EQ(refused.error().text, "not that way");
}

TEST_F(HttpClientTest, SeeOtherTurnsAPostIntoAGetWithoutBody) {
  server.route("/post", redirect_reply(303, "/result"));
  server.route("/result", ScriptedReply{.body = "r"});
  Request request = get("/post");
  request.method = "POST";
  request.body = "payload";
  request.headers = {{"Content-Type", "text/plain"}};
  request.max_redirects = 1;
  ASSERT_TRUE(fixture.fetch(request).ok());
  const auto second = server.requests().back();
  EXPECT_EQ(second.method, "GET");
  EXPECT_EQ(second.body, "");
  // Content-Type described the body that was dropped, so it has to go with it.
  EXPECT_EQ(second.header("content-type"), std::nullopt);
}

TEST_F(HttpClientTest, AnHttpsOnlyRequestRefusesPlainHttpAtTheStartAndOnRedirects) {
  HttpsServer plain({.address = "127.0.0.3", .dns_names = {"plain.test"}, .tls = false});
  plain.route("/x", ScriptedReply{.body = "plain"});
  fixture.pin("plain.test", plain);
  server.route("/down", redirect_reply(302, plain.url("plain.test", "/x")));

  // The protocols are left at their default, which allows HTTPS alone. The same rule gives two
  // kinds: invalid_request when the first URL breaks it, redirect_refused when a later hop does.
  Request direct{.url = parsed_url(plain.url("plain.test", "/x"))};
  const auto refused = fixture.fetch(direct);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, FailureKind::invalid_request);

  Request downgrade = get("/down");
  downgrade.max_redirects = 2;
  const auto hop = fixture.fetch(downgrade);
  ASSERT_FALSE(hop.ok());
  EXPECT_EQ(hop.error().kind, FailureKind::redirect_refused);
  EXPECT_EQ(plain.request_count("/x"), 0u);

  // Allowing both protocols makes the very same URL succeed, which shows that the server was
  // reachable and the protocol rule caused the refusals.
  direct.protocols = Protocols::http_and_https;
  const auto allowed = fixture.fetch(direct);
  ASSERT_TRUE(allowed.ok()) << allowed.error().text;
  EXPECT_EQ(allowed->body, "plain");
}

TEST_F(HttpClientTest, PublicOnlyRequestsNeverReachALoopbackPeer) {
  server.route("/inside", ScriptedReply{.body = "secret"});
  Request request = get("/inside");
  // The URL holds a name, so the policy has to be applied to the address the name resolves to.
  request.address_policy = AddressPolicy::public_only;
  const auto refused = fixture.fetch(request);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, FailureKind::refused_address) << refused.error().text;
  EXPECT_EQ(server.connection_count(), 0u);  // refused before connecting

  // A connection already open to that host must not be reused past the check either.
  ASSERT_TRUE(fixture.fetch(get("/inside")).ok());
  const auto reused = fixture.fetch(request);
  ASSERT_FALSE(reused.ok());
  EXPECT_EQ(reused.error().kind, FailureKind::refused_address);
  // The one request counted is the unrestricted one that opened the connection.
  EXPECT_EQ(server.request_count("/inside"), 1u);

  // Once the address counts as public the same request passes, so its class was the sole reason
  // for the refusals.
  fixture.count_as_public("127.0.0.2");
  const auto allowed = fixture.fetch(request);
  ASSERT_TRUE(allowed.ok()) << allowed.error().text;
}

TEST_F(HttpClientTest, NotMetadataRequestsNeverReachAMetadataPeer) {
  server.route("/x", ScriptedReply{.body = "x"});
  Request request = get("/x");
  request.address_policy = AddressPolicy::not_metadata;
  ASSERT_TRUE(fixture.fetch(request).ok());  // a loopback peer is no metadata service
  fixture.count_as_metadata("127.0.0.2");
  // The fetch before may have left a connection open to this address; the changed classification
  // must apply even so.
  const auto refused = fixture.fetch(request);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, FailureKind::refused_address);
  EXPECT_EQ(refused.error().text, "the address 127.0.0.2 is a cloud metadata address");
  // Public-only requests never reach one either, even where it counts as public.
  fixture.count_as_public("127.0.0.2");
  request.address_policy = AddressPolicy::public_only;
  EXPECT_FALSE(fixture.fetch(request).ok());
  // A literal metadata address is refused before a socket is opened.
  request.url = parsed_url("https://169.254.169.254/latest/meta-data");
  request.address_policy = AddressPolicy::not_metadata;
  const auto literal = fixture.fetch(request);
  ASSERT_FALSE(literal.ok());
  EXPECT_EQ(literal.error().text, "the address 169.254.169.254 is a cloud metadata address");
  // Just the first fetch, made before the address counted as metadata, got through.
  EXPECT_EQ(server.request_count("/x"), 1u);
}

TEST_F(HttpClientTest, ATestNetworkReachesLoopbackAddressesOnly) {
  // 0.0.0.0 would reach this machine: no harm even if the guard failed.
  Request request{.url = parsed_url("https://0.0.0.0:" + std::to_string(server.port()) + "/x")};
  // A literal address needs no pin, so this gets past name lookup and is stopped by the address
  // check, as the kind shows.
  const auto result = fixture.fetch(request);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, FailureKind::refused_address);
  EXPECT_EQ(result.error().text, "the test network reaches loopback addresses only, not 0.0.0.0");
}

struct OversizedHeadCase {
  const char* name;
  friend void PrintTo(const OversizedHeadCase& c, std::ostream* out) { *out << c.name; }
  std::vector<std::pair<std::string, std::string>> headers;
};

class OversizedHeadTest : public HttpClientTest, public ::testing::WithParamInterface<OversizedHeadCase> {};

// A head over the limit is our refusal, and its connection is not used again.
TEST_P(OversizedHeadTest, IsRefusedAndItsConnectionClosed) {
  server.route("/big", ScriptedReply{.headers = GetParam().headers, .body = "x"});
  server.route("/next", ScriptedReply{.body = "next"});
  // Opens a connection that later requests to this host could reuse.
  ASSERT_TRUE(fixture.fetch(get("/next")).ok());
  const auto refused = fixture.fetch(get("/big"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, FailureKind::head_too_large);
  // Both cases must give the same answer, although the single line exceeds libcurl's limit for one
  // line and the many lines exceed a limit on their sum.
  EXPECT_EQ(refused.error().text, "response header too large");
  // Taken after the refusal, so the increase by one below means that the next request had to open
  // a new connection. Had the refused one been kept, the count would not move.
  const std::size_t before = server.connection_count();
  const auto next = fixture.fetch(get("/next"));
  ASSERT_TRUE(next.ok()) << next.error().text;
  EXPECT_EQ(next->body, "next");
  EXPECT_EQ(server.connection_count(), before + 1);
}

INSTANTIATE_TEST_SUITE_P(Heads, OversizedHeadTest,
                         ::testing::Values(
                             // one line of 8 MiB
                             OversizedHeadCase{"one_huge_line", {{"X-Big", std::string(8 << 20, 'a')}}},
                             // many lines within libcurl's own line limit, 800 KiB together
                             OversizedHeadCase{"many_lines", std::vector<std::pair<std::string, std::string>>(
                                                                 100, {"X-Part", std::string(8 << 10, 'b')})}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(HttpClientTest, ATestNetworkNeverLooksUpANameItDoesNotPin) {
  Request request{.url = parsed_url("https://unpinned.test/x")};
  const auto result = fixture.fetch(request);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, FailureKind::unresolved_host);
  // The message names the host, so a test that lacks a pin shows which one.
  EXPECT_EQ(result.error().text, "Could not resolve host: unpinned.test");
}

TEST_F(HttpClientTest, ACertificateFromAnUntrustedCaIsRefused) {
  server.route("/x", ScriptedReply{.body = "x"});
  // The other tests accept this server's certificate with the test network in place; removing it
  // takes that acceptance away. The URL below uses the literal address, so no pin is needed to get
  // as far as the TLS handshake.
  fixture.without_test_network();
  Request request{.url = parsed_url(server.url("127.0.0.2", "/x"))};
  const auto result = fixture.fetch(request);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, FailureKind::tls) << result.error().text;
}

TEST_F(HttpClientTest, ProxyVariablesAreIgnored) {
  server.route("/direct", ScriptedReply{.body = "direct"});
  ::setenv("https_proxy", "http://127.0.0.9:9", 1);
  ::setenv("HTTPS_PROXY", "http://127.0.0.9:9", 1);
  ::setenv("ALL_PROXY", "http://127.0.0.9:9", 1);
  // libcurl reads these variables by itself unless told not to. A client that obeyed them would
  // turn to an address where this test runs no proxy, and the fetch would fail.
  const auto result = fixture.fetch(get("/direct"));
  ::unsetenv("https_proxy");
  ::unsetenv("HTTPS_PROXY");
  ::unsetenv("ALL_PROXY");
  // Checked after the variables are removed, because a failed ASSERT returns at once and would
  // leave them set for later tests in the same process.
  ASSERT_TRUE(result.ok()) << result.error().text;
  EXPECT_EQ(result->body, "direct");
}

TEST_F(HttpClientTest, HeadersThatCouldSplitTheRequestAreRefused) {
  // Covers a line break in a value, one in a name, a zero byte and an empty name. The explicit
  // length of 3 is needed for the zero byte: without it the string would end after "a" and be an
  // ordinary value.
  for (const Header& bad : {Header{"X-A", "1\r\nX-Injected: 2"}, Header{"X-B\n", "1"}, Header{"X-C", std::string("a\0b", 3)},
                            Header{"", "empty name"}}) {
    Request request = get("/x");
    request.headers = {bad};
    const auto result = fixture.fetch(request);
    ASSERT_FALSE(result.ok()) << bad.name;
    EXPECT_EQ(result.error().kind, FailureKind::invalid_request);
  }
  // The refusal has to come before anything is sent, so the server has seen no request from any of
  // the four cases.
  EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(HttpClientTest, ManyRequestsRunAtOnceOnTheOneThread) {
  server.route("/slow", ScriptedReply{.body = "s", .stall_before_head = std::chrono::milliseconds(300)});
  constexpr int count = 20;
  // Shared by the callbacks, so the counter outlives this function if the wait fails and the test
  // returns early.
  auto done = std::make_shared<std::atomic<int>>(0);
  const auto started = Clock::now();
  for (int i = 0; i < count; ++i) {
    fixture.client().start(get("/slow"), [done](NetResult result) {
      if (result.ok()) ++*done;
    });
  }
  // Failed requests are not counted, so a single failure keeps the count below 20 and the wait
  // fails.
  ASSERT_TRUE(yeru::testing::wait_until([&] { return done->load() == count; }));
  // In parallel, not one after another (which would take 6 s).
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(3));
}

TEST_F(HttpClientTest, AHeadCheckTurnsTheResponseDownBeforeItsBody) {
  // The body stalls: a refusal that waited for it would time out instead.
  server.route("/big", ScriptedReply{.status = 404, .body = std::string(100, 'x'), .stall_after_bytes = 0,
                                     .stall = std::chrono::seconds(5)});
  server.route("/hop", redirect_reply(302, "/big"));
  std::vector<int> seen;
  Request request = get("/hop");
  request.max_redirects = 1;
  request.head_check = [&](int status, const Headers& headers) -> Status {
    seen.push_back(status);
    // The final text can be "not found" just when the announced length was seen, so it also proves
    // that the check gets the response's headers.
    if (find_header(headers, "content-length") != "100") return Error{"no length"};
    return Error{"not found: " + std::to_string(status)};
  };
  const auto started = Clock::now();
  const auto refused = fixture.fetch(request);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, FailureKind::head_refused);
  EXPECT_EQ(refused.error().text, "not found: 404");
  EXPECT_EQ(seen, std::vector<int>{404});  // the redirect that was followed is not shown
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(4));
}

TEST_F(HttpClientTest, EachHopKeepsTheAddressPolicyItsCheckGave) {
  server.route("/start", redirect_reply(302, "/next"));
  server.route("/next", ScriptedReply{.body = "done"});
  Request request = get("/start");
  request.max_redirects = 1;
  request.redirect_check = [](RedirectHop& hop) -> Status {
    // An EXPECT works here, while an ASSERT would not compile, as it returns without a value from
    // a lambda that must return a Status. The hop starts with the policy of the request.
    EXPECT_EQ(hop.address_policy, AddressPolicy::not_metadata);
    hop.address_policy = AddressPolicy::public_only;
    return ok_status();
  };
  // A loopback address is not a metadata address: the first hop connects.
  request.address_policy = AddressPolicy::not_metadata;
  const auto refused = fixture.fetch(request);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, FailureKind::refused_address) << refused.error().text;
  EXPECT_EQ(server.request_count("/start"), 1u);
  // Both hops go to the same host and address, so the policy tightened by the check is what stops
  // the second, even though the first had already connected there.
  EXPECT_EQ(server.request_count("/next"), 0u);
}

}  // namespace
}  // namespace yeru::net
