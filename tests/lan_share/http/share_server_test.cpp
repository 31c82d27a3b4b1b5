// The share's HTTP server over real loopback connections.

#include "lan_share/http/listen_socket.hpp"
#include "lan_share/embedded_pages.hpp"
#include "lan_share/devices/pairing_routes.hpp"
#include "lan_share/http/router.hpp"
#include "lan_share/http/share_server.hpp"
#include "lan_share/support/share_fixture.hpp"
#include "lan_share/support/test_devices.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace yeru::lan_share {
namespace {

using testing::exchange;
using testing::make_request;
using testing::ShareFixture;
using testing::TestConnection;

// Pairs of rows show which layer answered. POST /api/tree is 403 from the guard when it carries
// Forwarded and 405 from the routes when it does not; OPTIONS on /api/pair is 403, while GET there
// with a good Host gets as far as 405.
TEST(ShareServer, GuardRoutesAndFallbackAnswerOverTheWire) {
  ShareFixture share(110);
  share.start();
  // Read after start(), since the port is settled when the server binds one.
  const std::string host = share.host();
  struct Case {
    std::string request;
    unsigned status;
    std::string body;
  };
  // The body rejections are told apart by status: 415 for a content type other than JSON, 400 for
  // JSON that does not parse, 422 for JSON that parses but has no token. A query whose id is
  // missing or given twice is a 400 too.
  const std::vector<Case> cases = {
      // the guard comes first, whatever the path; OPTIONS before every other check
      {make_request("OPTIONS", "/api/pair", "evil:1", "X-Forwarded-For: 1.2.3.4\r\n"), 403, ""},
      {make_request("GET", "/pair", host, "X-Forwarded-For: \r\n"), 403, "不支持反向代理访问"},
      {make_request("POST", "/api/tree", host, "Forwarded: for=1.2.3.4\r\n"), 403, "不支持反向代理访问"},
      {"GET /pair HTTP/1.1\r\n\r\n", 403, "缺少 Host"},
      {make_request("GET", "/pair", share.address), 403, "仅允许局域网地址访问"},
      {make_request("GET", "/pair", share.address + ":7787"), 403, "仅允许局域网地址访问"},
      {make_request("GET", "/nothing", "evil.example:" + std::to_string(share.port())), 403, "仅允许局域网地址访问"},
      // the three Host forms reach the routes
      {make_request("GET", "/pair", host), 200, std::string(pair_page_html)},
      {make_request("GET", "/pair?x=1", "LOCALHOST:" + std::to_string(share.port())), 200, std::string(pair_page_html)},
      {make_request("GET", "/api/pair/status?id=none", "127.0.0.1:" + std::to_string(share.port())), 200,
       R"({"status":"expired"})"},
      // a known path with another method
      {make_request("POST", "/pair", host), 405, ""},
      {make_request("GET", "/api/pair", host), 405, ""},
      // paths match exactly; everything else reaches the fallback, which sends a browser
      // without the device cookie to the pairing page
      {make_request("GET", "/pair/", host), 303, ""},
      {make_request("GET", "/PAIR", host), 303, ""},
      {make_request("GET", "/", host), 303, ""},
      {make_request("DELETE", "/anything", host), 303, ""},
      {make_request("POST", "/api/tree", host), 405, ""},
      // the framework's own rejections of a body or query
      {make_request("POST", "/api/pair", host, "Content-Type: text/plain\r\n", R"({"token":"x"})"), 415, ""},
      {make_request("POST", "/api/pair", host, "Content-Type: application/json\r\n", R"({"token":)"), 400, ""},
      {make_request("POST", "/api/pair", host, "Content-Type: application/json\r\n", R"({"name":"x"})"), 422, ""},
      {make_request("GET", "/api/pair/status", host), 400, ""},
      {make_request("GET", "/api/pair/status?id=a&id=b", host), 400, ""},
  };
  for (const auto& c : cases) {
    const auto reply = share.send(c.request);
    ASSERT_TRUE(reply) << c.request;
    EXPECT_EQ(reply->status, c.status) << c.request;
    // For these statuses the empty body in the table is a filler, not an expectation, so the
    // status alone is compared.
    if (c.status != 415 && c.status != 400 && c.status != 422) {
      EXPECT_EQ(reply->body, c.body) << c.request;
    }
  }
  const auto refused = share.send(make_request("GET", "/pair", share.address));
  // A refusal with text names its type; the empty one for OPTIONS carries no Content-Type at all.
  EXPECT_EQ(refused->header("content-type"), "text/plain; charset=utf-8");
  const auto options = share.send(make_request("OPTIONS", "/pair", host));
  EXPECT_EQ(options->header("content-type"), std::nullopt);
  const auto page = share.send(make_request("GET", "/pair", host));
  EXPECT_EQ(page->header("content-type"), "text/html; charset=utf-8");
  // A GET route lists HEAD as well, because it answers both; a POST route lists POST alone.
  EXPECT_EQ(share.send(make_request("POST", "/pair", host))->header("allow"), "GET,HEAD");
  EXPECT_EQ(share.send(make_request("GET", "/api/pair", host))->header("allow"), "POST");
}

TEST(ShareServer, HeadAnswersLikeGetWithoutABodyAndConnectionsStayOpen) {
  ShareFixture share(111);
  share.start();
  TestConnection connection(share.address, share.port());
  ASSERT_TRUE(connection.send(make_request("HEAD", "/pair", share.host())));
  // The argument says that no body follows. The header still announces the page's length, and a
  // reader that believed it would wait for bytes that are never sent.
  const auto head = connection.read_reply(true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200u);
  EXPECT_EQ(head->header("content-length"), std::to_string(pair_page_html.size()));
  EXPECT_EQ(head->header("content-type"), "text/html; charset=utf-8");
  EXPECT_TRUE(head->body.empty());
  // The same connection serves the next requests, pipelined ones included.
  ASSERT_TRUE(connection.send(make_request("GET", "/pair", share.host()) +
                              make_request("GET", "/api/pair/status?id=x", share.host())));
  // Both requests went out in one send, so the answers must come back in that order: the page
  // first, then the status.
  EXPECT_EQ(connection.read_reply()->body, pair_page_html);
  EXPECT_EQ(connection.read_reply()->body, R"({"status":"expired"})");
}

TEST(ShareServer, TakesTheFirstFreePortOfTheRange) {
  ShareFixture share(112);
  // Bound before start() looks for a port, and kept in a variable so that 7777 stays taken until
  // the test ends.
  auto taken = listen_on(boost::asio::ip::make_address_v4(share.address), 7777);
  ASSERT_TRUE(taken) << taken.error();
  const Json status = share.start();
  EXPECT_EQ(status["port"], 7778);
  // The address must carry the port really taken, not the first of the range. The rest follows a
  // '#', a fragment that browsers do not send to the server, and its value is not known here, so
  // the prefix is compared.
  EXPECT_TRUE(status["url"].get<std::string>().starts_with("http://" + share.address + ":7778/pair#t="));
  EXPECT_EQ(share.send(make_request("GET", "/pair", share.address + ":7778"))->status, 200u);
}

TEST(ShareServer, StartFailsWhenTheWholeRangeIsTaken) {
  ShareFixture share(113);
  const auto address = boost::asio::ip::make_address_v4(share.address);
  std::vector<ListenSocket> taken;
  // Ten ports, 7777 to 7786, all have to be taken: one left free would let the start succeed.
  for (std::uint16_t port = 7777; port <= 7786; ++port) {
    auto socket = listen_on(address, port);
    ASSERT_TRUE(socket) << port;
    // Moved into the vector to stay open; left in the loop's variable, it would be gone at the end
    // of each turn.
    taken.push_back(std::move(*socket));
  }
  EXPECT_EQ(share.call("lan_share_start", {{"root", share.workspace.string()}}), "err 没有可用端口");
  // A failed start leaves no share state behind.
  EXPECT_EQ(share.share_state(), nullptr);
  EXPECT_TRUE(listen_on(address, 7787));  // never tried, still free
}

// Stopping treats connections by what they are doing: an idle one is closed, a new one is refused,
// and one in the middle of a request gets its answer first. The stopped event marks the end of
// that last request, not the call to stop().
TEST(ShareServer, StopRefusesNewConnectionsAndLetsTheRequestInFlightFinish) {
  ShareFixture share(114);
  share.start();
  const auto port = share.port();

  // A request whose body is still arriving, and an idle keep-alive connection.
  const std::string full = make_request("POST", "/api/pair", share.host(), "Content-Type: application/json\r\n",
                                        R"({"token":"wrong"})");
  // The body is 17 bytes, so holding back 8 sends {"token": and leaves "wrong"} for after the
  // stop.
  const std::size_t split = full.size() - 8;  // the header and the start of the body
  TestConnection in_flight(share.address, port, "127.0.0.2");
  ASSERT_TRUE(in_flight.send(full.substr(0, split)));
  TestConnection idle(share.address, port, "127.0.0.3");
  ASSERT_TRUE(idle.send(make_request("GET", "/api/pair/status?id=x", share.host())));
  // One answer has been read, so this connection is idle between requests and not merely one that
  // has yet to speak.
  ASSERT_TRUE(idle.read_reply());
  ASSERT_TRUE(yeru::testing::wait_until([&] { return share.share_state() != nullptr; }));

  // Returns while the first request is still open; the test sends the rest of its body afterwards.
  share.stop();
  EXPECT_TRUE(idle.wait_closed());
  EXPECT_FALSE(TestConnection(share.address, port, "127.0.0.4").connected());
  EXPECT_EQ(share.count_events("yeru:lan-share-stopped"), 0u);  // a request is still in progress

  ASSERT_TRUE(in_flight.send(full.substr(split)));
  const auto reply = in_flight.read_reply();
  ASSERT_TRUE(reply);
  // This is the pairing handler's own refusal of a wrong token, which shows that the request was
  // handled to the end and not cut off by the stop.
  EXPECT_EQ(reply->status, 403u);
  EXPECT_EQ(reply->body, R"({"error":"配对码无效"})");
  EXPECT_EQ(reply->header("connection"), "close");
  EXPECT_TRUE(in_flight.wait_closed());
  EXPECT_TRUE(share.wait_for_event("yeru:lan-share-stopped"));
  share.stop();  // stopping again is fine
  // Leaves time for a second event to arrive; counting at once could miss a duplicate from the
  // second stop().
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(share.count_events("yeru:lan-share-stopped"), 1u);
}

// Each route reads bodies up to its limit: a pairing request up to 64 KiB (it is a token and
// a name), a device's write up to the framework's 32 MiB.
TEST(ShareServer, BodiesUpToTheLimitAreReadAndLongerOnesAre413) {
  // Each route is tried three ways: a body of exactly the limit, a declared length one byte over
  // it, and a chunked body with no declared length that grows past it.
  ShareFixture share(115);
  const auto writer = testing::writer(1);
  testing::store_devices(share, {writer});
  share.start();
  struct Case {
    std::string line;     // method and target
    std::string headers;  // besides Host, Content-Type and the length
    std::string json;     // padded with spaces to the limit
    std::uint64_t limit;
    std::string at_limit;  // the answer to a body of exactly the limit
  };
  const std::vector<Case> cases = {
      {"POST /api/pair", "", R"({"token":"wrong"})", pair_body_limit, R"(403 {"error":"配对码无效"})"},
      {"PUT /api/text", testing::cookie_of(writer) + "x-yeru-request: 1\r\nOrigin: http://" + share.host() + "\r\n",
       R"({"path":"n.md","text":"x"})", request_body_limit, R"(409 {"error":"请先取得编辑锁"})"},
  };
  unsigned source = 2;
  for (const auto& c : cases) {
    // Left without the blank line that ends a header, so that each request below can add its own
    // length or transfer encoding.
    const std::string head = c.line + " HTTP/1.1\r\nHost: " + share.host() + "\r\nContent-Type: application/json\r\n" +
                             c.headers;
    // JSON allows blanks after the value, so the padded body still parses. For pairing, 17 bytes
    // of JSON and 65519 spaces make 65536.
    const std::string body = c.json + std::string(c.limit - c.json.size(), ' ');
    TestConnection whole(share.address, share.port(), "127.0.0." + std::to_string(source++));
    ASSERT_TRUE(whole.send(head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body)) << c.line;
    const auto at_limit = whole.read_reply();
    ASSERT_TRUE(at_limit) << c.line;
    EXPECT_EQ(testing::brief(*at_limit), c.at_limit) << c.line;  // read whole and handled

    // One byte more is refused from the header alone, before any 100 Continue.
    TestConnection over(share.address, share.port(), "127.0.0." + std::to_string(source++));
    // No body is sent at all, so the answer cannot depend on one. An interim 100 would be read
    // first and fail the 413 check below.
    ASSERT_TRUE(over.send(head + "Expect: 100-continue\r\nContent-Length: " + std::to_string(c.limit + 1) + "\r\n\r\n"));
    const auto refused = over.read_reply();
    ASSERT_TRUE(refused) << c.line;
    EXPECT_EQ(refused->status, 413u) << c.line;
    EXPECT_TRUE(over.wait_closed()) << c.line;

    // A chunked body is counted as it arrives.
    TestConnection chunked(share.address, share.port(), "127.0.0." + std::to_string(source++));
    ASSERT_TRUE(chunked.send(head + "Transfer-Encoding: chunked\r\n\r\n"));
    // 16 KiB for pairing, a quarter of its limit. A quarter of 32 MiB would be 8 MiB, so the text
    // route is held to 1 MiB.
    const std::uint64_t chunk_size = std::min<std::uint64_t>(c.limit / 4, 1 << 20);
    const std::string chunk(chunk_size, ' ');
    char size_line[32];
    // Chunk sizes are written in hexadecimal: 16384 becomes 4000.
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", chunk.size());
    // Runs until the total is past the limit and not just at it: pairing reaches 65536 after four
    // chunks and needs a fifth. A failed send ends the loop without failing the test, since the
    // server may already have refused and closed. The final empty chunk is never sent, so the 413
    // comes for a body that has not ended.
    for (std::uint64_t sent = 0; sent <= c.limit && chunked.send(std::string(size_line) + chunk + "\r\n");) {
      sent += chunk.size();
    }
    const auto chunked_reply = chunked.read_reply();
    ASSERT_TRUE(chunked_reply) << c.line;
    EXPECT_EQ(chunked_reply->status, 413u) << c.line;
  }

  // The rate limit counts only requests that reach the pair handler: 1 so far for .2.
  EXPECT_EQ(share.share_state()->pair_attempts.value.size(), 1u);
}

// The client holds its body back until it has read the 100. A server that waited for the body
// first would leave both sides waiting.
TEST(ShareServer, AnswersOneHundredContinueBeforeReadingTheBody) {
  ShareFixture share(116);
  share.start();
  TestConnection connection(share.address, share.port());
  const std::string body = R"({"token":"wrong"})";
  ASSERT_TRUE(connection.send("POST /api/pair HTTP/1.1\r\nHost: " + share.host() +
                              "\r\nContent-Type: application/json\r\nExpect: 100-continue\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n"));
  // The interim answer is read as a reply of its own; the final one comes from the next read on
  // the same connection.
  const auto interim = connection.read_reply();
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->status, 100u);
  ASSERT_TRUE(connection.send(body));
  const auto reply = connection.read_reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 403u);
}

TEST(ShareServer, SlowAndSurplusConnectionsAreClosed) {
  // Short timeouts keep the test quick, and the small cap lets a fourth connection be the surplus
  // one.
  ShareFixture share(117, ServerLimits{.idle_timeout = std::chrono::milliseconds(300),
                                       .header_timeout = std::chrono::milliseconds(300),
                                       .max_connections = 3});
  share.start();
  TestConnection silent(share.address, share.port());
  TestConnection partial(share.address, share.port());
  ASSERT_TRUE(partial.send("GET /pair HTTP/1.1\r\nHost: "));
  TestConnection third(share.address, share.port());
  // The fourth finds the cap reached because the three before it still hold their places; they
  // lose them when their 300 ms run out.
  TestConnection surplus(share.address, share.port());  // the cap is 3
  EXPECT_TRUE(surplus.wait_closed());
  EXPECT_TRUE(silent.wait_closed());
  EXPECT_TRUE(partial.wait_closed());
  EXPECT_TRUE(third.wait_closed());
  // Once they are gone, new connections are served again.
  EXPECT_EQ(share.send(make_request("GET", "/pair", share.host()))->status, 200u);
}

TEST(ShareServer, ItsSocketsAreCloseOnExecAndNeverShareThePort) {
  ShareFixture share(118);
  share.start();
  TestConnection connection(share.address, share.port());
  ASSERT_TRUE(connection.send(make_request("GET", "/pair", share.host())));
  // A client can be connected before the server has accepted it, so the reply is what proves that
  // the accepted socket exists. The connection stays open through the scan below for the same
  // reason.
  ASSERT_TRUE(connection.read_reply());

  // The server's own sockets are the ones bound to the share's address and port: the
  // listener and the accepted connection.
  int listeners = 0;
  int accepted = 0;
  // The server runs in this process, so its sockets are among the process's own descriptors.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    struct stat status {};
    // Passes over files, pipes and the descriptor used to list this directory.
    if (::fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode)) continue;
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET) continue;
    // The test's own end of the connection has the share's address as its peer, not as its local
    // name, so it is passed over here. The address is compared in network byte order, which is
    // what inet_addr returns.
    if (ntohs(local.sin_port) != share.port() || local.sin_addr.s_addr != inet_addr(share.address.c_str())) continue;
    // Without this flag a program started by the app would inherit the socket and could keep the
    // port taken after the share has stopped.
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << fd;
    // Starts at a value that fails the check, so a call that wrote nothing could not pass for
    // "off".
    int reuse_port = -1;
    socklen_t size = sizeof reuse_port;
    ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &reuse_port, &size), 0);
    // With this option on, another socket that sets it too could bind the same port, and a taken
    // port could then look free to the search through the range.
    EXPECT_EQ(reuse_port, 0);
    int listening = 0;
    // getsockopt also writes to the length, so it is set again before each call.
    size = sizeof listening;
    ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size), 0);
    if (listening) {
      ++listeners;
      int reuse_address = 0;
      size = sizeof reuse_address;
      ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse_address, &size), 0);
      // Lets the listener bind its port again while closed connections from an earlier share
      // linger in TIME_WAIT.
      EXPECT_NE(reuse_address, 0);
    } else {
      ++accepted;
    }
  }
  // Exact counts also prove that the filters matched something: with no socket found, the checks
  // in the loop would pass without having run.
  EXPECT_EQ(listeners, 1);
  EXPECT_EQ(accepted, 1);
}

}  // namespace
}  // namespace yeru::lan_share
