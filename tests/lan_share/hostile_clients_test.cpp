// The share under attack and load from strangers and paired devices on loopback: each case
// shows one way the server once failed and checks that it holds now.

#include "lan_share/devices/pairing_routes.hpp"
#include "lan_share/http/byte_budget.hpp"
#include "lan_share/share_state.hpp"
#include "lan_share/workspace_access/text_routes.hpp"
#include "lan_share/support/share_fixture.hpp"
#include "lan_share/support/workspace_files.hpp"
#include "lan_share/support/test_devices.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

namespace yeru::lan_share {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::brief;
using testing::make_request;
using testing::ShareFixture;
using testing::write_file;
using testing::TestConnection;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}


std::string put_text(const ShareFixture& share, const testing::TestDevice& device, const std::string& path,
                     const std::string& text) {
  return make_request("PUT", "/api/text", share.host(), testing::write_headers(share, device),
                      dump_json(Json{{"path", path}, {"text", text}}));
}

TEST(HostileClients, WritesNeverLeaveTheRootWhileAFolderIsSwappedForALink) {
  ShareFixture share(100);
  const auto writer = testing::writer(1);
  testing::store_devices(share, {writer});
  const fs::path root = share.workspace;
  const fs::path outside = share.base / "outside";
  fs::create_directories(root / "sub");
  fs::create_directories(outside);
  write_file(root / "sub" / "n.md", "inside");
  write_file(outside / "n.md", "outside");
  share.start();
  ASSERT_EQ(brief(testing::send_json(share, "POST", "/api/locks", writer, Json{{"path", "sub/n.md"}})).substr(0, 3),
            "200");

  // A local program swaps the folder for a link out of the share and back, over and over.
  std::atomic<bool> done{false};
  std::thread swapper([&] {
    const std::string sub = (root / "sub").string();
    const std::string parked = (root / "parked").string();
    while (!done.load()) {
      if (::rename(sub.c_str(), parked.c_str()) != 0) continue;
      (void)::symlink(outside.c_str(), sub.c_str());
      (void)::unlink(sub.c_str());
      (void)::rename(parked.c_str(), sub.c_str());
    }
  });
  TestConnection connection(share.address, share.port());
  ASSERT_TRUE(connection.connected());
  int stored = 0;
  const auto until = std::chrono::steady_clock::now() + 6s;
  for (int round = 0; round < 3000 && std::chrono::steady_clock::now() < until; ++round) {
    ASSERT_TRUE(connection.send(put_text(share, writer, "sub/n.md", "round " + std::to_string(round))));
    const auto reply = connection.read_reply();
    ASSERT_TRUE(reply) << "round " << round;
    if (reply->status == 200) ++stored;
    ASSERT_EQ(read_file(outside / "n.md"), "outside") << "round " << round;
  }
  done = true;
  swapper.join();
  EXPECT_GT(stored, 0);
  EXPECT_FALSE(fs::exists(outside / "parked"));
  for (const auto& entry : fs::directory_iterator(outside)) EXPECT_EQ(entry.path().filename(), "n.md");
}

TEST(HostileClients, SlowHeadersFromStrangersNeverLockAPairedDeviceOut) {
  ServerLimits limits;
  limits.max_connections = 16;
  limits.connections_per_peer = 8;
  ShareFixture share(101, limits);
  const auto reader = testing::reader(1);
  testing::store_devices(share, {reader});
  share.start();

  // Connections that send one byte of a header and then nothing.
  std::vector<std::unique_ptr<TestConnection>> flood;
  const auto open_slow = [&](const std::string& source) {
    auto connection = std::make_unique<TestConnection>(share.address, share.port(), source);
    if (connection->connected()) (void)connection->send("G");
    flood.push_back(std::move(connection));
  };
  for (int i = 0; i < 12; ++i) open_slow("127.0.0.2");
  // One address gets no more than its share: the connections past it are closed at once.
  for (std::size_t i = limits.connections_per_peer; i < flood.size(); ++i) EXPECT_TRUE(flood[i]->wait_closed()) << i;
  for (const char* source : {"127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
    for (int i = 0; i < 8; ++i) open_slow(source);
  }

  int served = 0;
  for (int i = 0; i < 20; ++i) {
    const auto reply = testing::exchange(share.address, share.port(),
                                         make_request("GET", "/api/session", share.host(), testing::cookie_of(reader)),
                                         "127.0.0.6");
    if (reply && reply->status == 200) ++served;
    open_slow("127.0.0.7");  // strangers keep coming
  }
  EXPECT_EQ(served, 20);
}

TEST(HostileClients, BodiesAreNeverReadBeforeTheDeviceIsKnown) {
  ShareFixture share(102);
  const auto reader = testing::reader(1);
  const auto writer = testing::writer(1);
  testing::store_devices(share, {reader, writer});
  write_file(share.workspace / "a.md", "a");
  share.start();

  // Each announces the largest body and sends none of it: the answer cannot wait for it.
  const std::string announced = "Content-Type: application/json\r\nContent-Length: 33554432\r\n";
  const std::string same_origin = "x-yeru-request: 1\r\nOrigin: http://" + share.host() + "\r\n";
  const std::pair<std::string, std::string> cases[] = {
      {"PUT /api/text", "401 {\"error\":\"请重新扫码连接\"}"},
      {"POST /api/locks", "401 {\"error\":\"请重新扫码连接\"}"},
      {"POST /api/locks/renew", "401 {\"error\":\"请重新扫码连接\"}"},
      {"POST /api/locks/release", "401 {\"error\":\"请重新扫码连接\"}"},
      {"PUT /api/text|expect", "401 {\"error\":\"请重新扫码连接\"}"},
      {"PUT /api/text|reader", "403 {\"error\":\"该设备是只读权限\"}"},
      {"PUT /api/text|no-origin-marker", "403 {\"error\":\"跨站请求被拒绝\"}"},
      {"PUT /api/text|unknown-device", "401 {\"error\":\"设备已失效，请重新扫码\"}"},
  };
  std::vector<std::unique_ptr<TestConnection>> connections;
  for (const auto& [request, expected] : cases) {
    const std::string line = request.substr(0, request.find('|'));
    const std::string variant = request.find('|') == std::string::npos ? "" : request.substr(request.find('|') + 1);
    std::string headers = announced;
    if (variant == "expect") headers += "Expect: 100-continue\r\n";
    if (variant == "reader") headers += testing::cookie_of(reader) + same_origin;
    if (variant == "no-origin-marker") headers += testing::cookie_of(writer);
    if (variant == "unknown-device") headers += "Cookie: yeru_lan=nobody\r\n" + same_origin;
    const auto space = line.find(' ');
    auto connection = std::make_unique<TestConnection>(share.address, share.port());
    ASSERT_TRUE(connection->send(line.substr(0, space) + " " + line.substr(space + 1) + " HTTP/1.1\r\nHost: " +
                                 share.host() + "\r\n" + headers + "\r\n"));
    connections.push_back(std::move(connection));
  }
  for (std::size_t i = 0; i < connections.size(); ++i) {
    const auto reply = connections[i]->read_reply();
    ASSERT_TRUE(reply) << cases[i].first;
    EXPECT_EQ(brief(*reply), cases[i].second) << cases[i].first;
  }
  EXPECT_EQ(share.share_state()->bodies.held(), 0u);

  // A locked host answers so before the body too.
  share.share_state()->host_locked = true;
  TestConnection locked(share.address, share.port());
  ASSERT_TRUE(locked.send("PUT /api/text HTTP/1.1\r\nHost: " + share.host() + "\r\n" + announced +
                          testing::cookie_of(writer) + same_origin + "\r\n"));
  const auto reply = locked.read_reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(brief(*reply), "423 {\"error\":\"主机已锁定\"}");
}

// Strangers announce pairing bodies and send nothing, from many addresses, more of them than
// the share serves connections: a pairing request from a new address is still answered at
// once. Bodies over the pairing limit are refused before any room is taken, the rest hold
// room only among their own address's, and a body that does not come is dropped in seconds.
TEST(HostileClients, StrangersHoldingPairingBodiesNeverBlockPairing) {
  ShareFixture share(104);
  const Json status = share.start();
  const std::string url = status["url"];
  const std::string token = url.substr(url.find("#t=") + 3);
  const auto announce = [&](std::uint64_t length, const std::string& source) {
    auto connection = std::make_unique<TestConnection>(share.address, share.port(), source);
    if (connection->connected()) {
      (void)connection->send("POST /api/pair HTTP/1.1\r\nHost: " + share.host() +
                             "\r\nContent-Type: application/json\r\nExpect: 100-continue\r\nContent-Length: " +
                             std::to_string(length) + "\r\n\r\n");
    }
    return connection;
  };
  // What the framework lets any route read, and one byte past the pairing limit: refused.
  for (const std::uint64_t length : {std::uint64_t{33554432}, std::uint64_t{64 * 1024 + 1}}) {
    auto connection = announce(length, "127.0.1.1");
    const auto reply = connection->read_reply();
    ASSERT_TRUE(reply) << length;
    EXPECT_EQ(reply->status, 413u) << length;
  }
  // 130 strangers on 13 addresses hold bodies of the largest allowed size, and some of the
  // largest any route reads.
  std::vector<std::unique_ptr<TestConnection>> strangers;
  for (int i = 0; i < 130; ++i) {
    const std::string source = "127.0.1." + std::to_string(10 + i % 13);
    strangers.push_back(announce(i % 10 == 0 ? 33554432 : 64 * 1024, source));
  }
  std::this_thread::sleep_for(200ms);
  // Only bodies of the allowed size hold room.
  EXPECT_LE(share.share_state()->stranger_bodies.held(), strangers.size() * (std::uint64_t{64 * 1024}));

  const auto started = std::chrono::steady_clock::now();
  const auto reply = testing::exchange(share.address, share.port(),
                                       make_request("POST", "/api/pair", share.host(), "Content-Type: application/json\r\n",
                                                    dump_json(Json{{"token", token}, {"name", "phone"}})),
                                       "127.0.2.1");
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200u) << reply->body;
  // It waited for no stranger: their bodies would have let go of their room only after
  // seconds. (Measured: a few milliseconds.)
  EXPECT_LT(waited, 4s);
  std::cout << "pairing answered in " << std::chrono::duration<double, std::milli>(waited).count() << " ms\n";
  // Even the smallest request from yet another address is answered (no token: 422).
  const auto small = testing::exchange(share.address, share.port(),
                                       make_request("POST", "/api/pair", share.host(), "Content-Type: application/json\r\n", "{}"),
                                       "127.0.2.2");
  ASSERT_TRUE(small);
  EXPECT_EQ(small->status, 422u);

  // Bodies that never come are dropped within a few seconds: the connections are closed.
  const auto deadline = started + 8s;
  std::size_t closed = 0;
  for (auto& stranger : strangers) {
    if (std::chrono::steady_clock::now() < deadline && stranger->wait_closed()) ++closed;
  }
  EXPECT_EQ(closed, strangers.size());
  EXPECT_EQ(share.share_state()->stranger_bodies.held(), 0u);
}

TEST(HostileClients, ReadsDuringWritesAreNeverTorn) {
  ShareFixture share(103);
  const auto writer = testing::writer(1);
  const auto reader = testing::reader(1);
  testing::store_devices(share, {writer, reader});
  constexpr std::size_t size = 512 * 1024;
  write_file(share.workspace / "big.md", std::string(size, 'a'));
  share.start();
  ASSERT_EQ(brief(testing::send_json(share, "POST", "/api/locks", writer, Json{{"path", "big.md"}})).substr(0, 3),
            "200");

  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      TestConnection connection(share.address, share.port());
      const std::string request = make_request("GET", "/api/text?path=big.md", share.host(), testing::cookie_of(reader));
      while (!done.load()) {
        if (!connection.send(request)) return;
        const auto reply = connection.read_reply();
        if (!reply || reply->status != 200) return;
        const std::string text = Json::parse(reply->body)["text"];
        ++reads;
        if (text.size() != size || text.find_first_not_of(text.front()) != std::string::npos) ++torn;
      }
    });
  }
  TestConnection connection(share.address, share.port());
  for (int round = 0; round < 24; ++round) {
    ASSERT_TRUE(connection.send(put_text(share, writer, "big.md", std::string(size, round % 2 == 0 ? 'b' : 'a'))));
    const auto reply = connection.read_reply();
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200u) << reply->body;
  }
  done = true;
  for (auto& thread : readers) thread.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(torn.load(), 0) << "of " << reads.load() << " reads";
}

TEST(HostileClients, OnlyChunkedTransferCodingIsRead) {
  ShareFixture share(105);
  share.start();
  // The bytes after each header form a request of their own, which must never be served.
  const std::string smuggled = make_request("GET", "/pair", share.host());
  for (const std::string coding : {"Transfer-Encoding: gzip\r\n", "Transfer-Encoding: identity\r\n",
                                   "Transfer-Encoding: gzip, chunked\r\n",
                                   "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n"}) {
    TestConnection connection(share.address, share.port());
    ASSERT_TRUE(connection.send("POST /api/pair HTTP/1.1\r\nHost: " + share.host() + "\r\n" + coding +
                                "Content-Type: application/json\r\n\r\n" + smuggled));
    const auto reply = connection.read_reply();
    ASSERT_TRUE(reply) << coding;
    EXPECT_EQ(reply->status, 400u) << coding;
    EXPECT_FALSE(connection.read_reply()) << coding;
  }
}

TEST(HostileClients, LargeTextReadsStayWithinTheirBound) {
  ServerLimits limits;
  limits.text_bytes_held = 4 * 1024 * 1024;
  ShareFixture share(106, limits);
  const auto reader = testing::reader(1);
  testing::store_devices(share, {reader});
  for (int i = 0; i < 4; ++i) {
    write_file(share.workspace / ("n" + std::to_string(i) + ".md"), std::string(2 * 1024 * 1024, char('a' + i)));
  }
  share.start();
  std::atomic<int> right{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      const auto reply = testing::exchange(
          share.address, share.port(),
          make_request("GET", "/api/text?path=n" + std::to_string(i) + ".md", share.host(), testing::cookie_of(reader)));
      if (reply && reply->status == 200 &&
          Json::parse(reply->body)["text"] == std::string(2 * 1024 * 1024, char('a' + i))) {
        ++right;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(right.load(), 4);
  EXPECT_EQ(share.share_state()->texts.held(), 0u);
}

TEST(QuickTextReads, AnswerAsThePoolDoesOrLeaveTheRequestToIt) {
  ShareFixture share(107);
  const auto reader = testing::reader(1);
  testing::store_devices(share, {reader});
  write_file(share.workspace / "small.md", "# small\n");
  write_file(share.workspace / "large.md", std::string(quick_text_limit + 1, 'x'));
  fs::create_directories(share.workspace / "folder");
  share.start();
  const auto state = share.share_state();
  ShareRequest request{boost::beast::http::verb::get, "/api/text", 11};
  request.set(boost::beast::http::field::cookie, "yeru_lan=" + reader.token);
  const auto context = [&](const std::string& query) {
    return RequestContext{request, "/api/text", query, boost::asio::ip::make_address("127.0.0.1"), *state};
  };
  const auto body_of = [](const ShareReply& reply) { return std::get<ShareResponse>(reply).body(); };

  // The pool's read puts the note in the caches; the quick read then gives the same answer.
  const auto pooled = api_text_get(context("path=small.md"));
  ASSERT_TRUE(pooled);
  std::optional<ShareReply> quick;
  ASSERT_TRUE(yeru::testing::wait_until([&] { return (quick = api_text_get_quick(context("path=small.md"))).has_value(); }));
  EXPECT_EQ(body_of(*quick), body_of(*pooled));

  // Everything else is left to the pool, which gives it its full answer.
  for (const std::string query : {"path=large.md", "path=folder", "path=missing.md", "path=../x", "path=", ""}) {
    EXPECT_FALSE(api_text_get_quick(context(query))) << query;
  }
  request.set(boost::beast::http::field::cookie, "yeru_lan=nobody");
  EXPECT_FALSE(api_text_get_quick(context("path=small.md")));
  request.set(boost::beast::http::field::cookie, "yeru_lan=" + reader.token);
  state->host_locked = true;
  EXPECT_FALSE(api_text_get_quick(context("path=small.md")));
  state->host_locked = false;

  // Not while the texts being read fill their bound, and its room is given back.
  {
    const auto full = state->texts.try_acquire(state->texts.capacity());
    ASSERT_TRUE(full);
    EXPECT_FALSE(api_text_get_quick(context("path=small.md")));
  }
  EXPECT_TRUE(api_text_get_quick(context("path=small.md")));
  EXPECT_EQ(state->texts.held(), 0u);

  // Not while a write holds the file.
  struct stat status {};
  ASSERT_EQ(::stat((share.workspace / "small.md").c_str(), &status), 0);
  {
    const auto writing = state->files.enter(FileKey::of(status), FileGate::Mode::write);
    EXPECT_FALSE(api_text_get_quick(context("path=small.md")));
  }
  EXPECT_TRUE(api_text_get_quick(context("path=small.md")));
}

// A body larger than the whole bound of bodies held at once could never be held within it:
// it is refused as too long before a byte of it is read, not let through on its own.
TEST(HostileClients, ABodyLargerThanTheWholeBoundOfBodiesIsRefused) {
  ServerLimits limits;
  limits.body_bytes_held = 1024;
  ShareFixture share(245, limits);
  const auto writer = testing::writer(1);
  testing::store_devices(share, {writer});
  write_file(share.workspace / "plan.md", "old plan");
  share.start();
  ASSERT_EQ(brief(testing::send_json(share, "POST", "/api/locks", writer, Json{{"path", "plan.md"}})).substr(0, 3), "200");
  const auto reply =
      testing::send_json(share, "PUT", "/api/text", writer, Json{{"path", "plan.md"}, {"text", std::string(2048, 'x')}});
  EXPECT_EQ(brief(reply), "413 Failed to buffer the request body: length limit exceeded");
  std::ifstream note(share.workspace / "plan.md");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(note), {}), "old plan");
}

TEST(ByteBudget, WorkWaitsItsTurnInArrivalOrder) {
  ByteBudget budget(100);
  std::vector<std::string> granted;
  std::vector<ByteBudget::Lease> held;
  const auto ask = [&](std::string name, std::uint64_t bytes) {
    budget.acquire(bytes, [&, name](ByteBudget::Lease lease) {
      granted.push_back(name);
      held.push_back(std::move(lease));
    });
  };
  ask("60", 60);
  ask("50", 50);  // does not fit beside 60
  ask("10", 10);  // fits, but waits behind 50
  EXPECT_EQ(granted, (std::vector<std::string>{"60"}));
  held[0].release();
  EXPECT_EQ(granted, (std::vector<std::string>{"60", "50", "10"}));
  EXPECT_EQ(budget.held(), 60u);
  // Larger than the whole bound: refused at once, never queued, even with nothing held.
  held.clear();
  EXPECT_FALSE(budget.acquire(101, [&](ByteBudget::Lease) { granted.push_back("101"); }));
  EXPECT_FALSE(budget.acquire_blocking(101));
  EXPECT_EQ(granted.size(), 3u);
  EXPECT_EQ(budget.held(), 0u);
  EXPECT_TRUE(budget.acquire_blocking(100));  // the whole bound fits
}

TEST(ByteBudget, TryingTakesRoomOnlyWhenItFitsAndNoOneWaits) {
  ByteBudget budget(100);
  auto first = budget.try_acquire(60);
  ASSERT_TRUE(first);
  EXPECT_FALSE(budget.try_acquire(50));  // does not fit, and is not queued
  EXPECT_EQ(budget.held(), 60u);
  std::optional<ByteBudget::Lease> waiting;
  budget.acquire(50, [&](ByteBudget::Lease lease) { waiting.emplace(std::move(lease)); });
  EXPECT_FALSE(budget.try_acquire(10));  // fits, but 50 waits before it
  first->release();
  ASSERT_TRUE(waiting);
  auto second = budget.try_acquire(50);
  ASSERT_TRUE(second);
  EXPECT_EQ(budget.held(), 100u);
  waiting.reset();
  second.reset();
  EXPECT_EQ(budget.held(), 0u);
  EXPECT_FALSE(budget.try_acquire(101));  // more than the whole bound never fits
}

}  // namespace
}  // namespace yeru::lan_share
