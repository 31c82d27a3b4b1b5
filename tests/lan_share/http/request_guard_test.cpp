#include "lan_share/http/request_guard.hpp"

#include "lan_share/devices/device_auth.hpp"
#include "lan_share/share_state.hpp"
#include "lan_share/support/fake_clock.hpp"
#include "lan_share/devices/tokens.hpp"
#include "support/headless_app.hpp"

#include <boost/beast/http/field.hpp>

#include <gtest/gtest.h>

namespace yeru::lan_share {
namespace {

namespace http = boost::beast::http;
using boost::asio::ip::make_address;

// A share state with no server behind it. The order of the members matters: they are initialised
// as declared, so desktop and clock exist when the constructor hands them to state, and they are
// destroyed in reverse, so state goes before the app.
struct GuardFixture {
  GuardFixture() : state(desktop.app, clock) {
    state.lan_ip = boost::asio::ip::make_address_v4("192.168.1.20");
    state.port = 7777;
  }
  yeru::testing::HeadlessApp desktop;
  // A fake clock, so that a last_seen stamp can be compared exactly with start_ms.
  std::shared_ptr<testing::FakeShareClock> clock = std::make_shared<testing::FakeShareClock>();
  ShareState state;
};

// A request with headers given as name/value pairs, repeated names allowed.
ShareRequest request(http::verb method, std::vector<std::pair<std::string, std::string>> headers) {
  // 11 is Beast's way to write HTTP/1.1.
  ShareRequest made{method, "/pair", 11};
  // insert keeps earlier fields of the same name where set would replace them; the rows with two
  // Host, Cookie or x-yeru-request headers depend on that and on their order.
  for (const auto& [name, value] : headers) made.insert(name, value);
  return made;
}

TEST(PrivateLanAddress, FollowsTheRangesOfTheShare) {
  const std::pair<const char*, bool> cases[] = {
      {"10.0.0.1", true},        {"127.0.0.1", true},      {"127.0.0.200", true},
      {"172.16.0.1", true},      {"172.31.255.254", true}, {"192.168.1.20", true},
      {"169.254.0.9", true},     {"::1", true},            {"fc00::1", true},
      {"fd12:3456::1", true},    {"fe80::1", true},        {"febf::1", true},
      {"172.32.0.1", false},     {"172.15.255.255", false}, {"100.64.1.2", false},
      {"8.8.8.8", false},        {"0.0.0.0", false},       {"192.169.0.1", false},
      {"::ffff:192.168.1.2", false}, {"::", false},        {"fec0::1", false},
      {"2001:db8::1", false},
  };
  for (const auto& [text, private_lan] : cases) {
    EXPECT_EQ(is_private_lan_ip(make_address(text)), private_lan) << text;
  }
}

TEST(RequestGuard, RefusesInItsOrderWithTheFirstFailingStep) {
  GuardFixture fixture;
  struct Case {
    const char* peer;
    http::verb method;
    std::vector<std::pair<std::string, std::string>> headers;
    // An empty string is not the same as none: it means refused with nothing in the body.
    std::optional<std::string> body;  // none: admitted
  };
  // With two Host headers the first decides, so the same pair of values passes in one order and
  // fails in the other. An empty Host counts as present and gets the answer for a wrong value, not
  // for a missing one.
  const std::vector<Case> cases = {
      // admitted: the three Host forms, ASCII case ignored
      {"192.168.1.30", http::verb::get, {{"Host", "192.168.1.20:7777"}}, std::nullopt},
      {"192.168.1.30", http::verb::get, {{"Host", "LOCALHOST:7777"}}, std::nullopt},
      {"127.0.0.1", http::verb::post, {{"Host", "127.0.0.1:7777"}}, std::nullopt},
      {"10.1.2.3", http::verb::get, {{"Host", "192.168.1.20:7777"}, {"Host", "evil:1"}}, std::nullopt},
      // 1: OPTIONS before anything else, with an empty body
      {"8.8.8.8", http::verb::options, {{"X-Forwarded-For", "1.2.3.4"}}, ""},
      // 2: a peer off the private LAN, even with a correct Host
      {"100.64.1.2", http::verb::get, {{"Host", "192.168.1.20:7777"}}, "仅允许局域网访问"},
      {"172.32.0.1", http::verb::get, {{"Host", "192.168.1.20:7777"}, {"Forwarded", "x"}}, "仅允许局域网访问"},
      // 3: any proxy header, whatever its value, before the Host checks
      {"192.168.1.30", http::verb::get, {{"Host", "192.168.1.20:7777"}, {"X-Forwarded-For", ""}}, "不支持反向代理访问"},
      {"192.168.1.30", http::verb::get, {{"X-Real-IP", "1.1.1.1"}}, "不支持反向代理访问"},
      {"192.168.1.30", http::verb::get, {{"Host", "192.168.1.20:7777"}, {"forwarded", "for=x"}}, "不支持反向代理访问"},
      {"192.168.1.30", http::verb::get, {{"Host", "192.168.1.20:7777"}, {"CF-Connecting-IP", "x"}}, "不支持反向代理访问"},
      {"192.168.1.30", http::verb::get, {{"Host", "192.168.1.20:7777"}, {"True-Client-IP", "x"}}, "不支持反向代理访问"},
      // 4: no Host, or one that is not readable text
      {"192.168.1.30", http::verb::get, {}, "缺少 Host"},
      {"192.168.1.30", http::verb::get, {{"Host", "192.168.1.20:7777\x80"}}, "缺少 Host"},
      // 5: any other Host value
      {"192.168.1.30", http::verb::get, {{"Host", "192.168.1.20"}}, "仅允许局域网地址访问"},
      {"192.168.1.30", http::verb::get, {{"Host", ""}}, "仅允许局域网地址访问"},
      {"192.168.1.30", http::verb::get, {{"Host", "192.168.1.20:7778"}}, "仅允许局域网地址访问"},
      {"192.168.1.30", http::verb::get, {{"Host", "evil.example:7777"}}, "仅允许局域网地址访问"},
      {"192.168.1.30", http::verb::get, {{"Host", "evil:1"}, {"Host", "192.168.1.20:7777"}}, "仅允许局域网地址访问"},
  };
  for (const auto& c : cases) {
    const auto admitted = lan_only_guard(fixture.state, request(c.method, c.headers), make_address(c.peer));
    // Both sides say "refused". This has to stop the test on a mismatch, because the lines below
    // read error() and dereference c.body on the strength of it.
    ASSERT_EQ(!admitted, c.body.has_value()) << c.peer << " " << (c.body ? *c.body : "admitted");
    if (admitted) continue;
    const ShareResponse& refusal = admitted.error();
    EXPECT_EQ(refusal.result(), http::status::forbidden);
    EXPECT_EQ(refusal.body(), *c.body);
    if (c.body->empty()) {
      // find tells a missing header from an empty one; operator[] would give an empty string for
      // both.
      EXPECT_EQ(refusal.find(http::field::content_type), refusal.end());
    } else {
      EXPECT_EQ(refusal[http::field::content_type], "text/plain; charset=utf-8");
    }
  }
}

// Blanks around the name and value are trimmed, the value runs from the first '=' (so "a=b"
// survives), and the first of two equal names wins. "yeru_lan=" yields an empty value while
// "yeru_lan" alone yields none, a difference the authentication answers below rely on.
TEST(DeviceCookie, IsReadFromTheFirstCookieHeaderOnly) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> value;
  };
  const std::vector<Case> cases = {
      {{{"Cookie", "a=1; yeru_lan = tok ; b=2"}}, "tok"},
      {{{"Cookie", "yeru_lan="}}, ""},
      {{{"Cookie", "x;yeru_lan=first;yeru_lan=second"}}, "first"},
      {{{"Cookie", "yeru_lan=a=b"}}, "a=b"},
      {{{"Cookie", "a=1"}, {"Cookie", "yeru_lan=tok"}}, std::nullopt},  // a second header is not seen
      {{{"Cookie", "YERU_LAN=tok"}}, std::nullopt},                    // the name is case-sensitive
      {{{"Cookie", "yeru_lan=t\x80k"}}, std::nullopt},                 // not readable text
      {{{"Cookie", "yeru_lan"}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_device_cookie(request(http::verb::get, c.headers)), c.value);
}

TEST(DeviceAuthentication, FindsTheDeviceByItsTokenHashAndStampsLastSeen) {
  GuardFixture fixture;
  const std::string token = new_token();
  // The record holds the token's hash; the token itself is sent in the cookie.
  fixture.state.devices.value["dev"] = DeviceRecord{"dev", hash_token(token), "Phone", "192.168.1.30", "write", 1, 1};

  const auto found = authenticate_device(fixture.state, request(http::verb::get, {{"Cookie", "yeru_lan=" + token}}));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, "dev");
  EXPECT_EQ(found->last_seen, testing::FakeShareClock::start_ms);
  // The stored record is checked as well as the returned one: stamping a copy would pass the line
  // above and lose the time.
  EXPECT_EQ(fixture.state.devices.value["dev"].last_seen, testing::FakeShareClock::start_ms);

  // One message is for a request with no cookie to read, the other for a cookie that matches no
  // device. The last row carries the right token, but in a second Cookie header, so it counts as
  // no cookie.
  const std::pair<std::vector<std::pair<std::string, std::string>>, std::string> refused[] = {
      {{}, "请重新扫码连接"},
      {{{"Cookie", "yeru_lan=wrong"}}, "设备已失效，请重新扫码"},
      {{{"Cookie", "yeru_lan="}}, "设备已失效，请重新扫码"},  // an empty value is still a cookie
      {{{"Cookie", "a=1"}, {"Cookie", "yeru_lan=" + token}}, "请重新扫码连接"},
  };
  for (const auto& [headers, message] : refused) {
    const auto result = authenticate_device(fixture.state, request(http::verb::get, headers));
    ASSERT_FALSE(result) << message;
    EXPECT_EQ(result.error().status_code, 401);
    EXPECT_EQ(result.error().message, message);
  }
}

// The marker must be exactly "1" in the first such header. A missing Origin passes, but one that
// is sent must equal the share's own address and port: localhost is refused here although the
// guard accepts it as a Host.
TEST(SameOrigin, NeedsTheRequestMarkerAndTheShareOriginIfAnyOrigin) {
  GuardFixture fixture;
  const std::pair<std::vector<std::pair<std::string, std::string>>, bool> cases[] = {
      {{{"x-yeru-request", "1"}}, true},
      {{{"x-yeru-request", "1"}, {"Origin", "http://192.168.1.20:7777"}}, true},
      {{}, false},
      {{{"x-yeru-request", "1 1"}}, false},  // blanks around a value are not part of it in HTTP
      {{{"x-yeru-request", "true"}}, false},
      {{{"x-yeru-request", "0"}, {"x-yeru-request", "1"}}, false},
      {{{"x-yeru-request", "1"}, {"Origin", "http://localhost:7777"}}, false},
      {{{"x-yeru-request", "1"}, {"Origin", "http://192.168.1.20:7778"}}, false},
      {{{"x-yeru-request", "1"}, {"Origin", "http://192.168.1.20:7777\xc3\xa9"}}, false},
      {{{"x-yeru-request", "1"}, {"Origin", "null"}}, false},
  };
  for (const auto& [headers, same] : cases) {
    EXPECT_EQ(check_same_origin(fixture.state, request(http::verb::put, headers)), same);
  }
}

}  // namespace
}  // namespace yeru::lan_share
