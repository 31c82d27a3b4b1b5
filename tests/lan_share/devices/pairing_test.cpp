// Pairing a browser, over a real share on loopback with a fake clock.

#include "core/stored_file.hpp"
#include "lan_share/devices/devices_file.hpp"
#include "lan_share/devices/pairing_routes.hpp"
#include "lan_share/support/share_fixture.hpp"
#include "lan_share/devices/tokens.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace yeru::lan_share {
namespace {

using namespace std::chrono_literals;
using testing::make_request;
using testing::ShareFixture;

// This text also contains `Mac OS X`, so a label of `iPhone` shows that the more specific name is
// preferred.
constexpr const char* iphone_safari =
    "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/17.0 Mobile/15E148 Safari/604.1";

// Reads the token out of the share URL in the status. The call is more than a read: when the
// current token is used up or expired, asking for the status issues a new one, so tests call this
// again wherever they need a usable token.
std::string current_token(ShareFixture& share) {
  const std::string answer = share.call("lan_share_status");
  const Json status = Json::parse(answer.substr(3));
  const std::string url = status["url"];
  return url.substr(url.find("#t=") + 3);
}

// Sends the body as given, so tests can pass malformed JSON. `source` is the loopback address the
// request comes from, which the share records and limits by. An empty `user_agent` leaves the
// header out.
std::optional<testing::HttpReply> ask_to_pair(ShareFixture& share, const std::string& body, const std::string& source,
                                              const std::string& user_agent = "") {
  const std::string headers =
      "Content-Type: application/json\r\n" + (user_agent.empty() ? "" : "User-Agent: " + user_agent + "\r\n");
  return share.send(make_request("POST", "/api/pair", share.host(), headers, body), source);
}

std::optional<testing::HttpReply> offer_token(ShareFixture& share, const std::string& token, const std::string& source) {
  return ask_to_pair(share, Json{{"token", token}}.dump(), source);
}

// Gives an empty id for a missing or refused reply, so callers can test for failure without
// parsing an error body.
std::string request_id_of(const std::optional<testing::HttpReply>& reply) {
  if (!reply || reply->status != 200) return {};
  return Json::parse(reply->body)["requestId"];
}

// A poll has effects of its own: it also purges requests that are too old, so the order of polls
// and clock steps matters in the tests below.
std::optional<testing::HttpReply> poll(ShareFixture& share, const std::string& id) {
  return share.send(make_request("GET", "/api/pair/status?id=" + id, share.host()));
}

// A null `permission` leaves the key out of the call altogether, which is how the default is
// tested.
std::string decide(ShareFixture& share, const std::string& id, bool allow, const Json& permission = nullptr) {
  Json args{{"requestId", id}, {"allow", allow}};
  if (!permission.is_null()) args["permission"] = permission;
  return share.call("lan_share_pair_decision", args);
}

// The cookie value a Set-Cookie header hands out.
std::string cookie_token(const std::string& set_cookie) {
  // Takes the text between the first `=` and the first `;`. In `yeru_lan=abc; HttpOnly` these are
  // at 8 and 12, so three characters from position 9 are returned. The later attributes contain
  // `=` too, so only the first may count.
  const auto start = set_cookie.find('=') + 1;
  return set_cookie.substr(start, set_cookie.find(';') - start);
}

TEST(Pairing, FromTheScannedTokenToTheDeviceCookie) {
  ShareFixture share(130);
  share.start();
  const auto asked = ask_to_pair(share, Json{{"token", current_token(share)}}.dump(), "127.0.0.2", iphone_safari);
  ASSERT_TRUE(asked);
  ASSERT_EQ(asked->status, 200u) << asked->body;
  EXPECT_EQ(asked->header("content-type"), "application/json");
  const std::string id = request_id_of(asked);
  EXPECT_EQ(id.size(), 43u);

  ASSERT_TRUE(share.wait_for_event("yeru:lan-share-pair"));
  const auto events = share.events();
  // One request sends two events in this order: first that the token was taken, with no payload,
  // then the request for the host to decide.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "yeru:lan-share-pairing");
  EXPECT_TRUE(events[0].payload.is_null());
  EXPECT_EQ(dump_json(events[1].payload),
            R"({"requestId":")" + id + R"(","name":"iPhone · Safari","ip":"127.0.0.2"})");

  EXPECT_EQ(poll(share, id)->body, R"({"status":"pending"})");
  EXPECT_EQ(decide(share, id, true, "write"), "ok null");
  // Approval alone registers the device and tells the host's windows; the browser has not
  // collected its cookie yet.
  EXPECT_EQ(share.count_events("yeru:lan-share-devices"), 1u);

  const auto approved = poll(share, id);
  ASSERT_TRUE(approved);
  EXPECT_EQ(approved->body, R"({"permission":"write","redirect":"/","status":"approved"})");
  const std::string set_cookie = approved->header("set-cookie").value_or("");
  const std::string token = cookie_token(set_cookie);
  EXPECT_EQ(set_cookie, "yeru_lan=" + token + "; HttpOnly; SameSite=Strict; Path=/; Max-Age=2592000");

  // The registry and its file hold the device under a hash of the cookie, never the cookie.
  const DeviceMap saved = load_devices(share.devices_path());
  ASSERT_EQ(saved.size(), 1u);
  const DeviceRecord& device = saved.begin()->second;
  EXPECT_EQ(device.token_hash, hash_token(token));
  EXPECT_EQ(device.name, "iPhone · Safari");
  EXPECT_EQ(device.ip, "127.0.0.2");
  EXPECT_EQ(device.permission, "write");
  // The fake clock has not been moved, so the creation time is exactly its starting value.
  EXPECT_EQ(device.created_at, testing::FakeShareClock::start_ms);
  EXPECT_EQ(read_regular_file(share.devices_path())->find(token), std::string::npos);

  // Every poll until the purge hands out the same cookie; approving again adds a second
  // device, whose token the polls hand out from then on.
  EXPECT_EQ(poll(share, id)->header("set-cookie"), set_cookie);
  // No permission is passed this time, so the second device is a reader, as the next poll shows.
  EXPECT_EQ(decide(share, id, true), "ok null");
  const auto again = poll(share, id);
  EXPECT_EQ(again->body, R"({"permission":"read","redirect":"/","status":"approved"})");
  EXPECT_NE(again->header("set-cookie"), set_cookie);
  EXPECT_EQ(load_devices(share.devices_path()).size(), 2u);
}

TEST(Pairing, ATokenAdmitsOneRequestAndExpiresAfterTenMinutes) {
  ShareFixture share(131);
  share.start();
  const std::string token = current_token(share);
  EXPECT_EQ(offer_token(share, "wrong", "127.0.0.2")->body, R"({"error":"配对码无效"})");
  EXPECT_EQ(offer_token(share, token, "127.0.0.2")->status, 200u);  // the wrong one left it current
  // A different address offers the used token, so the refusal depends on the token and not on who
  // sends it.
  const auto reused = offer_token(share, token, "127.0.0.3");
  EXPECT_EQ(reused->status, 410u);
  EXPECT_EQ(reused->body, R"({"error":"二维码已过期，请在主机上重新生成"})");
  // The same wrong text got 403 while a token was current. With none current the answer is 410,
  // which tells the browser to have a new code made.
  EXPECT_EQ(offer_token(share, "wrong", "127.0.0.3")->status, 410u);  // used up: no token is current

  // The status renews a used-up token; a renewed token lasts 600 s.
  const std::string renewed = current_token(share);
  EXPECT_NE(renewed, token);
  // At 599 s the status still returns the same token, and asking has not extended its life. One
  // second later, at exactly 600 s, it is refused.
  share.clock->advance(599s);
  EXPECT_EQ(current_token(share), renewed);
  share.clock->advance(1s);
  EXPECT_EQ(offer_token(share, renewed, "127.0.0.4")->status, 410u);
  EXPECT_NE(current_token(share), renewed);
}

TEST(Pairing, FivePairRequestsPerAddressInAnyMinute) {
  ShareFixture share(132);
  share.start();
  // The attempts fall at 0, 10, 20, 30 and 40 s, and the clock stands at 50 s after the loop.
  // Wrong tokens count towards the limit like any others.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(offer_token(share, "wrong", "127.0.0.2")->status, 403u) << i;
    share.clock->advance(10s);
  }
  // The token offered is valid, so the 429 shows that the limit is applied before the token is
  // looked at.
  const auto limited = offer_token(share, current_token(share), "127.0.0.2");  // at 50 s
  EXPECT_EQ(limited->status, 429u);
  EXPECT_EQ(limited->body, R"({"error":"尝试过于频繁，请稍后再试"})");
  EXPECT_EQ(offer_token(share, "wrong", "127.0.0.3")->status, 403u);  // other addresses are apart

  share.clock->advance(10s);  // the first attempt is now 60 s old; the refused one was not counted
  // At 60 s the attempt from 0 s no longer counts, which leaves four and room for one more. That
  // one makes five again, so the next is refused. Had the refusal at 50 s been counted, this
  // request would already fail.
  EXPECT_EQ(offer_token(share, "wrong", "127.0.0.2")->status, 403u);
  EXPECT_EQ(offer_token(share, "wrong", "127.0.0.2")->status, 429u);

  // The host lock answers first and records nothing.
  share.share_state()->host_locked = true;
  const auto locked = offer_token(share, current_token(share), "127.0.0.4");
  EXPECT_EQ(locked->status, 423u);
  EXPECT_EQ(locked->body, R"({"error":"主机已锁定"})");
  share.share_state()->host_locked = false;
  // All five attempts get through to the token check. If the request refused under the lock had
  // been counted, the fifth would return 429.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(offer_token(share, "wrong", "127.0.0.4")->status, 403u) << i;
}

TEST(Pairing, PollsForgetPendingRequestsAfter120sAndApprovedOnesAfter300s) {
  ShareFixture share(133);
  share.start();
  // The first request uses up the token, and the status call for the second one issues a new one,
  // so both requests are open side by side.
  const std::string pending = request_id_of(offer_token(share, current_token(share), "127.0.0.2"));
  const std::string approved = request_id_of(offer_token(share, current_token(share), "127.0.0.2"));
  ASSERT_FALSE(pending.empty());
  ASSERT_FALSE(approved.empty());
  ASSERT_EQ(decide(share, approved, true), "ok null");

  share.clock->advance(119s);
  EXPECT_EQ(poll(share, pending)->body, R"({"status":"pending"})");
  // The limit is reached at exactly 120 s, not after it: 119 s was still pending.
  share.clock->advance(1s);
  EXPECT_EQ(poll(share, pending)->body, R"({"status":"expired"})");
  EXPECT_EQ(decide(share, pending, true), "err 配对请求已过期");  // the poll purged it
  EXPECT_EQ(load_devices(share.devices_path()).size(), 1u);

  // 120 and 179 make 299 s, the last full second at which the approved request still hands out its
  // cookie. The step after it reaches 300 s.
  share.clock->advance(179s);  // 299 s
  EXPECT_TRUE(poll(share, approved)->header("set-cookie").has_value());
  share.clock->advance(1s);
  const auto forgotten = poll(share, approved);
  EXPECT_EQ(forgotten->body, R"({"status":"expired"})");
  EXPECT_FALSE(forgotten->header("set-cookie").has_value());
  // An id that was never issued gets the same answer as one that was forgotten.
  EXPECT_EQ(poll(share, "never-issued")->body, R"({"status":"expired"})");
}

TEST(Pairing, TheHostsDecision) {
  ShareFixture share(134);
  EXPECT_EQ(decide(share, "x", true), "err 局域网共享未开启");
  // A registry of eight devices from an earlier share.
  DeviceMap stored;
  for (int i = 0; i < 8; ++i) {
    const std::string id = "device-" + std::to_string(i);
    stored[id] = DeviceRecord{id, hash_token(id), "Phone", "127.0.0.9", "read", 1, 1};
  }
  // The file is written before the share starts, so the share begins with the full number of
  // devices already registered.
  ASSERT_TRUE(write_file_atomically(share.devices_path(), devices_file_text(stored), 0600));
  share.start();

  // The id is unknown, yet the answer is about the number of devices: for an approval the limit is
  // checked before the request is looked up.
  EXPECT_EQ(decide(share, "no-such-request", true), "err 最多同时保留 8 台设备");
  const std::string denied = request_id_of(offer_token(share, current_token(share), "127.0.0.2"));
  // A denial adds no device, so it goes through even when the registry is full. The browser then
  // sees the request as expired and is not told that it was denied.
  EXPECT_EQ(decide(share, denied, false), "ok null");
  EXPECT_EQ(poll(share, denied)->body, R"({"status":"expired"})");
  EXPECT_EQ(decide(share, "no-such-request", false), "ok null");
  // Neither the refused approval nor the two denials changed the registry, so nothing is
  // announced.
  EXPECT_EQ(share.count_events("yeru:lan-share-devices"), 0u);

  // Arguments are checked before anything else.
  EXPECT_EQ(share.call("lan_share_pair_decision", {{"requestId", "x"}}),
            "err invalid argument `allow` for command `lan_share_pair_decision`: missing required key");
  EXPECT_EQ(share.call("lan_share_pair_decision", {{"requestId", 5}, {"allow", true}}).rfind("err invalid argument `requestId`", 0),
            0u);
}

TEST(Pairing, PermissionIsWriteOnlyWhenAskedForExactly) {
  ShareFixture share(135);
  share.start();
  // The null case sends no permission at all; the others send text that is not exactly `write` and
  // must fall back to `read`.
  const std::pair<Json, std::string> cases[] = {{"write", "write"}, {"Write", "read"}, {nullptr, "read"}, {"admin", "read"}};
  for (const auto& [asked, stored] : cases) {
    const std::string id = request_id_of(offer_token(share, current_token(share), "127.0.0.2"));
    // The step of 60 s also stays below the 120 s after which a pending request is forgotten, so
    // the decision still finds it.
    share.clock->advance(60s);  // keep clear of the rate limit
    ASSERT_EQ(decide(share, id, true, asked), "ok null");
    EXPECT_EQ(Json::parse(poll(share, id)->body)["permission"], stored) << dump_json(asked);
  }
}

TEST(Pairing, DeviceLabels) {
  // Several agents name more than one browser or system, so the order of the checks matters: Edge
  // also says Chrome and Safari, Chrome also says Safari, Android also says Linux, and the iPad
  // also says Mac OS X. `CriOS` is Chrome on that system. An agent with no known name gets the
  // general word in both halves.
  const std::pair<std::string, std::string> agents[] = {
      {iphone_safari, "iPhone · Safari"},
      {"Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0 Mobile "
       "Safari/537.36",
       "Android · Chrome"},
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0 "
       "Safari/537.36 Edg/126.0",
       "Windows · Edge"},
      {"Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X) AppleWebKit/605.1.15 CriOS/126.0 Mobile/15E148", "iPad · Chrome"},
      {"Mozilla/5.0 (Macintosh; Intel Mac OS X 14.5; rv:127.0) Gecko/20100101 Firefox/127.0", "Mac · Firefox"},
      {"curl/8.0", "浏览器 · 浏览器"},
      {"", "浏览器 · 浏览器"},
  };
  for (const auto& [agent, label] : agents) EXPECT_EQ(device_label(agent), label) << agent;
}

TEST(Pairing, TheLabelComesFromTheNameOrTheUserAgent) {
  ShareFixture share(136);
  share.start();
  // Ten characters over the limit of 60, all of one byte each.
  const std::string seventy(70, 'x');
  const std::string chinese_61 = std::string("我") + std::string(60, 'a');
  // A name is trimmed, cut to 60 characters and used before the User-Agent; one that is blank,
  // null or absent falls back to it. The limit counts characters, not bytes: 59 letters and two
  // Chinese characters are 61, so only the last is dropped, though the 60 that remain take 62
  // bytes.
  const struct {
    std::string body_name;  // JSON text of "name", or empty for none
    std::string user_agent;
    std::string label;
  } cases[] = {
      {"", iphone_safari, "iPhone · Safari"},
      {R"("   ")", iphone_safari, "iPhone · Safari"},
      {R"(" 书房的平板 ")", iphone_safari, "书房的平板"},
      {"\"" + seventy + "\"", "", std::string(60, 'x')},
      {"\"" + std::string(59, 'a') + "我们\"", "", std::string(59, 'a') + "我"},
      {"null", "", "浏览器 · 浏览器"},
  };
  // Every case comes from its own address, since more than five requests from one address within a
  // minute would be refused.
  int source = 2;
  for (const auto& c : cases) {
    // The body is joined as text because `body_name` is already JSON, with its own quotes, or a
    // bare `null`.
    const std::string body = "{\"token\":\"" + current_token(share) + "\"" +
                             (c.body_name.empty() ? "" : ",\"name\":" + c.body_name) + "}";
    ASSERT_EQ(ask_to_pair(share, body, "127.0.0." + std::to_string(source++), c.user_agent)->status, 200u) << body;
    // The request event is the last one sent for a pairing, so the newest event belongs to the
    // case just asked.
    EXPECT_EQ(share.events().back().payload["name"], c.label) << body;
  }
  // The array form, and a User-Agent that is not readable text.
  auto reply = ask_to_pair(share, "[\"" + current_token(share) + "\",\"Desk\"]", "127.0.0.20");
  ASSERT_EQ(reply->status, 200u);
  EXPECT_EQ(share.events().back().payload["name"], "Desk");
  // A lone 0x80 byte is not valid UTF-8. The header is then ignored as a whole: the `Chrome` in
  // front of it does not reach the label.
  ASSERT_EQ(ask_to_pair(share, "[\"" + current_token(share) + "\"]", "127.0.0.21", "Chrome/1 \x80")->status, 200u);
  EXPECT_EQ(share.events().back().payload["name"], "浏览器 · 浏览器");
  // A repeated key or an extra array value is the framework's rejection.
  const std::string token = current_token(share);
  // The second value is the current token, so the request fails because of the repeated key and
  // not because of a wrong token.
  EXPECT_EQ(ask_to_pair(share, R"({"token":"a","token":")" + token + "\"}", "127.0.0.22")->status, 400u);
  EXPECT_EQ(ask_to_pair(share, "[\"" + token + "\",\"a\",\"b\"]", "127.0.0.22")->status, 422u);
  EXPECT_EQ(ask_to_pair(share, R"({"token":5})", "127.0.0.22")->status, 422u);
  // The three rejected bodies were refused before the token was used, so it still admits a
  // request.
  EXPECT_EQ(offer_token(share, token, "127.0.0.22")->status, 200u);  // still current
}

TEST(Pairing, TwentyParallelRequestsWithOneTokenHaveOneWinner) {
  ShareFixture share(137);
  share.start();
  const std::string token = current_token(share);
  // Sized before the threads start, so each one writes only its own element and no lock is needed.
  std::vector<unsigned> statuses(20);
  std::vector<std::thread> browsers;
  for (unsigned i = 0; i < 20; ++i) {
    // `i` is captured by value because the loop goes on changing it while the threads run.
    browsers.emplace_back([&, i] {
      const auto reply = offer_token(share, token, "127.0.0." + std::to_string(40 + i));
      // A lost connection is stored as 0, which belongs to neither count below and so makes the
      // test fail instead of passing unnoticed.
      statuses[i] = reply ? reply->status : 0;
    });
  }
  for (auto& browser : browsers) browser.join();
  // Checking the token and using it up must be one step: if two threads could both pass the check,
  // there would be a second 200 and a second pair of events. The other nineteen find no current
  // token.
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200u), 1);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 410u), 19);
  EXPECT_EQ(share.count_events("yeru:lan-share-pairing"), 1u);
  EXPECT_EQ(share.count_events("yeru:lan-share-pair"), 1u);
}

}  // namespace
}  // namespace yeru::lan_share
