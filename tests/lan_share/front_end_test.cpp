// The front end for LAN browsers: the client script and the bundle behind the cookie gate.

#include "bundle_builder.hpp"
#include "core/stored_file.hpp"
#include "lan_share/devices/devices_file.hpp"
#include "lan_share/front_end_routes.hpp"
#include "lan_share/share_state.hpp"
#include "lan_share/support/share_fixture.hpp"
#include "lan_share/support/test_devices.hpp"
#include "lan_share/devices/tokens.hpp"
#include "support/headless_app.hpp"

#include <gtest/gtest.h>

namespace yeru::lan_share {
namespace {

using testing::brief;
using testing::make_request;
using testing::ShareFixture;
using testing::TestDevice;

// It holds a second "</head>" inside the body on purpose: a server that put the script before the
// last match, or before both, would give a different page.
constexpr std::string_view entry_page =
    "<!doctype html><html><head><title>Yeru</title></head><body></head></body></html>";
constexpr std::string_view script_element = R"(<script src="/lan-client.js"></script>)";

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

bundle::BuiltBundle build(std::vector<bundle::SourceFile> files) {
  auto built = bundle::build_bundle(std::move(files));
  EXPECT_TRUE(built) << built.error();
  return std::move(*built);
}

// Built at the first call and then shared by the tests that run a server. Being static, the bundle
// outlives the shares made from its view, so whatever their page lookups keep of it stays valid.
const bundle::BuiltBundle& front_end() {
  static const bundle::BuiltBundle built = build({
      {"/index.html", bytes_of(entry_page)},
      {"/sw.js", bytes_of("self.addEventListener('fetch', () => {});")},
      {"/manifest.webmanifest", bytes_of(R"({"name":"Yeru"})")},
      {"/assets/app-4f3a9c.js", bytes_of("export const app = 1;")},
      {"/assets/style-77aa.css", bytes_of("body{}")},
      {"/docs/index.html", bytes_of("<p>docs</p>")},
  });
  return built;
}

// The RFC 4122 fallback of the client script, as the browser test runs it.
constexpr std::string_view expected_script_tail =
    "try{if(!crypto.randomUUID){Object.defineProperty(Crypto.prototype,\"randomUUID\",{configurable:true,"
    "value:function(){var b=crypto.getRandomValues(new Uint8Array(16));b[6]=(b[6]&15)|64;b[8]=(b[8]&63)|128;"
    "var h=\"\";for(var i=0;i<16;i++){h+=(b[i]+256).toString(16).slice(1);}"
    "return h.slice(0,8)+\"-\"+h.slice(8,12)+\"-\"+h.slice(12,16)+\"-\"+h.slice(16,20)+\"-\"+h.slice(20);}});}}"
    "catch(e){}";

// Runs one table of requests against a single running share. Redirects are checked for their
// target and empty body, pages for their headers, and rows marked as entry also for the exact
// body.
TEST(FrontEnd, TheBundleBehindTheCookieGate) {
  ShareFixture share(210, bundle_page_lookup(front_end().view()));
  const TestDevice phone = testing::writer(1);
  testing::store_devices(share, {phone});
  share.start();
  const std::string cookie = testing::cookie_of(phone);
  // No stored device has this token, as the phone is the one device written. The rows using it
  // show that the gate asks whether the cookie is there, not whether it still names a device.
  const std::string revoked = "Cookie: yeru_lan=revoked-token\r\n";
  // 31536000 seconds are 365 days. Of the files requested below, the assets and the docs page get
  // this value, while the entry page, the service worker and the manifest get no-store.
  const std::string immutable = "public, max-age=31536000, immutable";
  // Rows with status 303 leave the cache and type empty, and the loop does not compare them there.
  // A row that leaves out the last field gets no check of its body.
  struct Case {
    std::string method;
    std::string target;
    std::string headers;
    unsigned status;
    std::string cache;    // cache-control, "" for none
    std::string type;     // content-type, "" for none
    bool entry = false;   // the entry page with the script element
  };
  // "%69" is the letter i, so that target decodes to "/index.html" and must meet the same gate.
  // "/notes/today" names no file of the bundle and falls back to the entry page, with the redirect
  // or the script that page gets.
  const std::vector<Case> cases = {
      // no cookie: the entry page and the service worker send the browser to pairing
      {"GET", "/", "", 303, "", ""},
      {"GET", "/index.html", "", 303, "", ""},
      {"GET", "/sw.js", "", 303, "", ""},
      {"GET", "/%69ndex.html", "", 303, "", ""},       // another spelling of the entry page
      {"GET", "/notes/today", "", 303, "", ""},        // a route of the front end: the entry page
      {"POST", "/settings", "", 303, "", ""},          // whatever the method
      {"GET", "/manifest.webmanifest", "", 200, "no-store", "application/manifest+json"},
      {"GET", "/assets/app-4f3a9c.js", "", 200, immutable, "text/javascript"},
      // with the cookie, even of a revoked device (the API answers 401 later)
      {"GET", "/", cookie, 200, "no-store", "text/html", true},
      {"GET", "//index.html", cookie, 200, "no-store", "text/html", true},
      {"GET", "/index.html?x=1", cookie, 200, "no-store", "text/html", true},
      {"GET", "/", revoked, 200, "no-store", "text/html", true},
      {"GET", "/notes/today", cookie, 200, "no-store", "text/html", true},
      {"GET", "/sw.js", cookie, 200, "no-store", "text/javascript"},
      {"GET", "/assets/style-77aa.css", cookie, 200, immutable, "text/css"},
      {"GET", "/docs/", cookie, 200, immutable, "text/html"},  // a page of its own, not the entry page
  };
  for (const auto& c : cases) {
    const auto reply = share.send(make_request(c.method, c.target, share.host(), c.headers));
    // A missing reply ends the whole test, since the lines below read through it. The other checks
    // let the loop go on, so one run reports every row that differs.
    ASSERT_TRUE(reply) << c.target;
    EXPECT_EQ(reply->status, c.status) << c.method << " " << c.target;
    // The body must be empty, so a browser without the cookie gets no part of the page along with
    // the redirect.
    if (c.status == 303) {
      EXPECT_EQ(reply->header("location"), "/pair") << c.target;
      EXPECT_EQ(reply->body, "") << c.target;
      continue;
    }
    EXPECT_EQ(reply->header("cache-control"), c.cache) << c.target;
    EXPECT_EQ(reply->header("content-type"), c.type) << c.target;
    EXPECT_EQ(reply->header("x-content-type-options"), "nosniff") << c.target;
    EXPECT_EQ(reply->header("referrer-policy"), "no-referrer") << c.target;
    // Comparing with nullopt asks for the header to be absent; an empty value would fail too.
    EXPECT_EQ(reply->header("content-security-policy"), std::nullopt) << c.target;
    if (c.entry) {
      // Only before the first "</head>".
      std::string expected(entry_page);
      // The first "</head>" starts at offset 46, right after the title, and the second at 59. The
      // search returns 46, so the element lands at the end of the real head.
      expected.insert(expected.find("</head>"), script_element);
      EXPECT_EQ(reply->body, expected) << c.target;
    }
  }
}

// The script is one line assigning the client object, a newline, then the fixed fallback. The
// anonymous reply is compared whole, which also pins the order of the keys; the later ones are
// compared by how they begin.
TEST(FrontEnd, TheClientScriptCarriesPermissionAndHostLock) {
  ShareFixture share(211, bundle_page_lookup(front_end().view()));
  const TestDevice phone = testing::writer(1);
  const TestDevice tablet = testing::reader(1);
  testing::store_devices(share, {phone, tablet});
  share.start();
  const auto script_for = [&](const std::string& headers) {
    return share.send(make_request("GET", "/lan-client.js", share.host(), headers));
  };
  const std::string prefix = "window.__YERU_LAN_CLIENT__=";
  const auto anonymous = script_for("");
  ASSERT_TRUE(anonymous);
  EXPECT_EQ(anonymous->status, 200u);
  EXPECT_EQ(anonymous->body,
            prefix + R"({"api":"/api","permission":"read","hostLocked":false};)" + "\n" +
                std::string(expected_script_tail));
  EXPECT_EQ(anonymous->header("content-type"), "application/javascript; charset=utf-8");
  EXPECT_EQ(anonymous->header("cache-control"), "no-store");
  EXPECT_EQ(anonymous->header("x-content-type-options"), "nosniff");

  // Changed while the server runs: the next request must already show it, so the object has to be
  // made from the current state for each reply.
  share.share_state()->host_locked = true;
  EXPECT_TRUE(script_for(testing::cookie_of(phone))
                  ->body.starts_with(prefix + R"({"api":"/api","permission":"write","hostLocked":true};)" + "\n"));
  // The expected text stops after the permission, so the lock flag is not compared here or in the
  // next check.
  EXPECT_TRUE(script_for(testing::cookie_of(tablet))->body.starts_with(prefix + R"({"api":"/api","permission":"read")"));
  // A token that matches no device gets the same permission as no cookie at all, not an error.
  EXPECT_TRUE(script_for("Cookie: yeru_lan=unknown\r\n")->body.starts_with(prefix + R"({"api":"/api","permission":"read")"));
}

TEST(FrontEnd, APermissionFromAHandEditedFileCannotBreakOutOfTheScript) {
  // The quote and brace would end the string and the object if they were pasted in unescaped, and
  // the rest would run as code.
  const std::string hostile = "read\"};alert(document.cookie);//</script>";
  const std::string script = lan_client_script(hostile, false);
  // The first line is still one assignment of one object, whose permission is the text.
  const std::string first_line = script.substr(0, script.find('\n'));
  // Must hold before the cut below, which counts on this exact beginning and on the closing
  // semicolon.
  ASSERT_TRUE(first_line.starts_with("window.__YERU_LAN_CLIENT__=") && first_line.ends_with(";"));
  // The prefix is 27 characters and the semicolon one more, hence 28. A line of 30 characters
  // ending in "={};" would leave the two characters "{}".
  const Json client = Json::parse(first_line.substr(27, first_line.size() - 28));
  // The three keys are api, permission and hostLocked; a text that broke out of its string could
  // not leave exactly these with the permission unchanged.
  EXPECT_EQ(client.size(), 3u);
  EXPECT_EQ(client["permission"], hostile);
  EXPECT_TRUE(script.ends_with("catch(e){}"));
}

// Calls the handler directly, without a server. The bundles are declared before the state, so they
// are destroyed after it and the lookup stored there does not outlast them.
TEST(FrontEnd, NoPagesOrABundleWithoutEntryPageAnswer404AndAPageWithoutHeadStaysAsItIs) {
  yeru::testing::HeadlessApp desktop;
  const auto no_entry = build({{"/sw.js", bytes_of("self")}});
  const auto headless = build({{"/index.html", bytes_of("<p>no head</p>")}, {"/bad.html", bytes_of("x")}});
  ShareState state(desktop.app, system_share_clock());
  // 11 stands for HTTP/1.1 in Beast. The cookie gets the request past the gate, so a missing page
  // shows as 404 instead of the redirect to pairing. The target stays "/" throughout; the path
  // given in the context picks the page.
  const ShareRequest request = [] {
    ShareRequest r{boost::beast::http::verb::get, "/", 11};
    r.set(boost::beast::http::field::cookie, "yeru_lan=x");
    return r;
  }();
  const auto serve = [&](PageLookup pages, std::string_view path) {
    state.find_page = std::move(pages);
    const RequestContext context{request, path, "", boost::asio::ip::make_address("127.0.0.1"), state};
    // Both steps throw if the handler gives no reply or one of another kind, which fails the test.
    return std::get<ShareResponse>(serve_front_end(context).value());
  };
  EXPECT_EQ(serve(PageLookup(), "/").result_int(), 404u);  // start-up handed the share no front end
  // The path is no file of the bundle, and the entry page it would fall back to is missing as
  // well.
  EXPECT_EQ(serve(bundle_page_lookup(no_entry.view()), "/anything").result_int(), 404u);
  // A file found under its own path does not depend on an entry page.
  EXPECT_EQ(serve(bundle_page_lookup(no_entry.view()), "/sw.js").result_int(), 200u);
  // With no "</head>" there is no place for the script element, so the page must go out unchanged.
  EXPECT_EQ(serve(bundle_page_lookup(headless.view()), "/").body(), "<p>no head</p>");
}

}  // namespace
}  // namespace yeru::lan_share
