/*
 * Runs the image download command against local HTTPS servers and checks the bytes or the exact
 * error text it answers. A URL passes through several gates in these tests: its text, its host
 * name, the address the name leads to, each redirect target, then the status, the content type and
 * the size of the reply. Refusal cases also check the servers' connection or request counts, since
 * a right message after a connection would still be wrong. Routes must be set before the fetch
 * that uses them, and setting a path again replaces its reply.
 */
#include "plugin_http/image_fetch.hpp"

#include "plugin_http/support/plugin_http_fixture.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <string>

namespace yeru::plugin_http {
namespace {

using testing::PluginHttpFixture;
using testing::RecordedRequest;
using testing::ScriptedReply;
using Framing = ScriptedReply::Framing;

// This is 24 * 1024 * 1024 bytes, the 24MB of the error message.
constexpr std::size_t size_cap = 25'165'824;
// The eight-byte PNG signature and seven more bytes, 15 in all. It holds no NUL, so
// std::string(png) keeps its full length.
constexpr const char* png = "\x89PNG\r\n\x1a\n-image-";

class ImageFetchTest : public PluginHttpFixture {
 protected:
  // Keeps the answer typed, for the test that looks at the bytes themselves; the others compare
  // the text from result().
  Answer fetch(const std::string& url) {
    return harness.answer(&fetch_remote_image_command, "fetch_remote_image", Json{{"url", url}});
  }
  // Turns an answer into "bytes 15" or "err " and the message, so one string comparison covers
  // success and failure.
  std::string result(const std::string& url) { return yeru::testing::describe(fetch(url)); }
  // Replies that must have no Content-Type are built directly instead, because this helper sets
  // one in each reply.
  static ScriptedReply image(std::string type = "image/png", std::string body = png) {
    return ScriptedReply{.headers = {{"Content-Type", std::move(type)}}, .body = std::move(body)};
  }
};

TEST_F(ImageFetchTest, AnswersTheBytesWithTheBrowserUserAgent) {
  api.route("/a.png", image());
  const Answer answer = fetch("  \t https://api.test/a.png?size=2 \n");  // white space around is trimmed
  // The pointer is null when the command answered an error, so it is checked before it is read and
  // the description is printed.
  const auto* bytes = std::get_if<BytesAnswer>(&answer);
  ASSERT_NE(bytes, nullptr) << yeru::testing::describe(answer);
  EXPECT_EQ(std::string(bytes->bytes.begin(), bytes->bytes.end()), png);
  const RecordedRequest seen = api.requests().at(0);
  EXPECT_EQ(seen.target, "/a.png?size=2");
  EXPECT_EQ(seen.header("user-agent"), "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Yeru");
  EXPECT_EQ(seen.header("referer"), std::nullopt);
}

// A host written outside ASCII is fetched from its ASCII name, and a redirect to one too.
TEST_F(ImageFetchTest, AHostOutsideAsciiIsFetchedByItsAsciiName) {
  // Both names below lead to this server, so the Host header is what shows which name was used.
  api.route("/book.png", image());
  api.route("/to-book", testing::redirect_reply(302, "https://B\xc3\x9c" "CHER.test/book.png"));
  const std::string size = "bytes " + std::to_string(std::string(png).size());
  EXPECT_EQ(result("https://b\xc3\xbc" "cher.test/book.png"), size);
  // Exactly one request so far, so the Host header read next belongs to the direct fetch. After
  // the redirect, back() is the request for the image and not the one for /to-book.
  ASSERT_EQ(api.requests().size(), 1u);
  EXPECT_EQ(api.requests().back().header("host"), "xn--bcher-kva.test");
  EXPECT_EQ(result("https://api.test/to-book"), size);
  EXPECT_EQ(api.requests().back().header("host"), "xn--bcher-kva.test");
}

TEST_F(ImageFetchTest, TheArticleImageHostGetsTheReferer) {
  api.route("/article.jpg", image("image/jpeg"));
  // The host is written in capitals to show that the referer rule compares the host without regard
  // to case.
  EXPECT_EQ(result("https://IMG.test/article.jpg"), "bytes " + std::to_string(std::string(png).size()));
  EXPECT_EQ(api.requests().at(0).header("referer"), "https://articles.test/");
}

TEST_F(ImageFetchTest, RefusedUrlsConnectNowhere) {
  struct Case {
    std::string url;
    const char* expected;
  };
  const Case cases[] = {
      {"not a url", "err 图片地址无效"},
      {"https://", "err 图片地址无效"},
      {"ftp://api.test/a.png", "err 只支持 http/https 图片地址"},
      {"data:image/png;base64,AAAA", "err 只支持 http/https 图片地址"},
      {"file:///etc/passwd", "err 只支持 http/https 图片地址"},
      {"https://user@api.test/a.png", "err 图片地址不能带账号信息"},
      {"https://:secret@api.test/a.png", "err 图片地址不能带账号信息"},
      {"https://LOCALHOST./a.png", "err 图片地址指向本地或内网，已拒绝"},
      {"https://nas.local/a.png", "err 图片地址指向本地或内网，已拒绝"},
      {"https://app.localhost/a.png", "err 图片地址指向本地或内网，已拒绝"},
      {"https://metadata.google.internal/a.png", "err 图片地址指向本地或内网，已拒绝"},
      {"https://127.0.0.31/a.png", "err 图片地址指向本地或内网，已拒绝"},
      {"http://10.0.0.5/a.png", "err 图片地址指向本地或内网，已拒绝"},
      {"http://100.64.1.1/a.png", "err 图片地址指向本地或内网，已拒绝"},
      {"http://[::1]/a.png", "err 图片地址指向本地或内网，已拒绝"},
      {"http://[::ffff:127.0.0.1]/a.png", "err 图片地址指向本地或内网，已拒绝"},
      {"http://169.254.169.254/a.png", "err 图片地址指向本地或内网，已拒绝"},
      {"http://0x7f000001/a.png", "err 图片地址指向本地或内网，已拒绝"},
      // metadata and private addresses in other spellings: fullwidth digits and dots, NAT64, 6to4
      {"http://\xef\xbc\x91\xef\xbc\x92\xef\xbc\x97\xef\xbc\x8e\xef\xbc\x91/a.png", "err 图片地址指向本地或内网，已拒绝"},
      {"http://[64:ff9b::a9fe:a9fe]/a.png", "err 图片地址指向本地或内网，已拒绝"},
      {"http://[2002:a9fe:a9fe::]/a.png", "err 图片地址指向本地或内网，已拒绝"},
      // SIIT forms of loopback and private addresses
      {"http://[::ffff:0:7f00:1]/a.png", "err 图片地址指向本地或内网，已拒绝"},
      {"http://[::ffff:0:a00:1]/a.png", "err 图片地址指向本地或内网，已拒绝"},
      // a label that is not valid punycode
      {"https://xn--a.test/a.png", "err 图片地址无效"},
      // a host longer than any real one, a URL past the plain bound: refused before mapping
      {"https://" + std::string(1025, 'a') + "/a.png", "err 图片地址无效"},
      {"https://api.test/a.png?" + std::string(64 * 1024, 'q'), "err 图片地址无效"},
      // a name whose address is private is caught when the connection is made
      {"https://intranet.test/a.png", "err 图片地址指向本地或内网，已拒绝"},
  };
  for (const auto& c : cases) EXPECT_EQ(result(c.url), c.expected) << c.url;
  // Checked before the name that does not resolve is tried. It covers intranet.test as well, whose
  // text passes and whose address is refused.
  EXPECT_EQ(connections(), 0u);
  // A name that does not resolve passes the guard and fails as a download.
  EXPECT_TRUE(result("https://nowhere.test/a.png").starts_with("err 下载失败：")) << result("https://nowhere.test/a.png");
}

TEST_F(ImageFetchTest, ContentTypesAndStatuses) {
  struct Case {
    const char* what;
    ScriptedReply reply;
    std::string expected;
  };
  const std::string ok = "bytes " + std::to_string(std::string(png).size());
  // The type is compared in lower case, without its parameters and the spaces around it. A missing
  // type passes, as does application/octet-stream. The 503 reply has an empty body and still
  // answers its status, so the status is judged before emptiness.
  const Case cases[] = {
      {"png", image(), ok},
      {"mixed case", image("Image/PNG"), ok},
      {"parameters", image(" image/svg+xml ; charset=utf-8"), ok},
      {"octet stream", image("application/octet-stream"), ok},
      {"no type", ScriptedReply{.body = png}, ok},
      {"invisible bytes count as no type", image("text/html\x80"), ok},
      {"html", image("text/html; charset=utf-8"), "err 返回的不是图片（text/html）"},
      {"json", image("Application/JSON"), "err 返回的不是图片（application/json）"},
      {"not found", ScriptedReply{.status = 404, .body = "gone"}, "err HTTP 404 Not Found"},
      {"server error", ScriptedReply{.status = 503}, "err HTTP 503 Service Unavailable"},
      {"unknown status", ScriptedReply{.status = 599}, "err HTTP 599 <unknown status code>"},
      {"redirect without a target", ScriptedReply{.status = 302}, "err HTTP 302 Found"},
      {"empty", image("image/png", ""), "err 图片为空"},
  };
  int index = 0;
  for (const auto& c : cases) {
    // Each case gets a path of its own, so no reply stands in for that of another case.
    const std::string path = "/case" + std::to_string(index++);
    api.route(path, c.reply);
    EXPECT_EQ(result("https://api.test" + path), c.expected) << c.what;
  }
}

TEST_F(ImageFetchTest, SizeCapExactlyAndOneByteOver) {
  // Both bodies are built from the same constant, so the two sides of the bound stay one byte
  // apart if the cap changes.
  const std::string at_cap(size_cap, 'x');
  const std::string over_cap(size_cap + 1, 'x');
  api.route("/at", image("image/png", at_cap));
  api.route("/over", image("image/png", over_cap));
  // Chunked framing states no length, so here the excess can be found only by counting the bytes
  // as they arrive. The reply has no Content-Type, which counts as acceptable.
  api.route("/over-chunked", ScriptedReply{.body = over_cap, .framing = Framing::chunked});
  // An over-sized image that says so is refused on its head: no body byte is read.
  api.route("/over-stated-slow",
            ScriptedReply{.body = over_cap, .stall_after_bytes = 0, .stall = std::chrono::seconds(60)});
  EXPECT_EQ(result("https://api.test/at"), "bytes " + std::to_string(size_cap));
  EXPECT_EQ(result("https://api.test/over"), "err 图片超过 24MB");
  EXPECT_EQ(result("https://api.test/over-chunked"), "err 图片超过 24MB");
  EXPECT_EQ(result("https://api.test/over-stated-slow"), "err 图片超过 24MB");
}

TEST_F(ImageFetchTest, FollowsFourRedirectsAndAnswersTheFifth) {
  // Even steps live on api.test and odd ones on other.test, each pointing to the next: r0, r2 and
  // r4 on the first, r1 and r3 on the second.
  for (int i = 0; i < 5; ++i) {
    // across hosts: every hop is a public name at a public address
    auto& server = i % 2 == 0 ? api : other;
    const std::string next_host = i % 2 == 0 ? "https://other.test" : "https://api.test";
    // The last step answers 307 and the others 302, so the status in the error shows which
    // redirect was left unfollowed.
    server.route("/r" + std::to_string(i), testing::redirect_reply(i == 4 ? 307 : 302, next_host + "/r" + std::to_string(i + 1)));
  }
  // With an image at r4 the chain has four redirects, r0 to r1 up to r3 to r4, and all are
  // followed.
  api.route("/r4", image());
  EXPECT_EQ(result("https://api.test/r0"), "bytes " + std::to_string(std::string(png).size()));
  // Now r4 is a fifth redirect. It becomes the answer, as a status error, although an image waits
  // at r5.
  api.route("/r4", testing::redirect_reply(307, "https://other.test/r5"));
  other.route("/r5", image());
  EXPECT_EQ(result("https://api.test/r0"), "err HTTP 307 Temporary Redirect");
  EXPECT_EQ(other.request_count("/r5"), 0u);
}

TEST_F(ImageFetchTest, ARedirectToAPrivateHostIsAnsweredAsItsStatus) {
  // Three targets, refused for a literal address, for a local name and for the address behind a
  // name. Each has its own status, so the answer shows that the redirect itself was reported.
  api.route("/to-literal", testing::redirect_reply(301, intranet.url("127.0.0.39", "/a.png")));
  api.route("/to-local-name", testing::redirect_reply(302, "https://localhost/a.png"));
  api.route("/to-private-name", testing::redirect_reply(303, "https://intranet.test/a.png"));
  EXPECT_EQ(result("https://api.test/to-literal"), "err HTTP 301 Moved Permanently");
  EXPECT_EQ(result("https://api.test/to-local-name"), "err HTTP 302 Found");
  EXPECT_EQ(result("https://api.test/to-private-name"), "err HTTP 303 See Other");
  // The status texts alone would not show that the private server was left alone; the count does.
  EXPECT_EQ(intranet.connection_count(), 0u);
}

TEST_F(ImageFetchTest, SlowServersMeetTheTimeLimit) {
  // Must come before the requests, which would otherwise run under the normal limits. The stalls
  // of five seconds have to stay longer than the shortened ones.
  shorten_time_limits();
  api.route("/no-head", ScriptedReply{.body = png, .stall_before_head = std::chrono::seconds(5)});
  // Ten of the 1000 bytes arrive before the stall, so the head has been accepted and the failure
  // falls in the body, which has its own message.
  api.route("/slow-body", ScriptedReply{.headers = {{"Content-Type", "image/png"}},
                                        .body = std::string(1000, 'p'),
                                        .stall_after_bytes = 10,
                                        .stall = std::chrono::seconds(5)});
  EXPECT_TRUE(result("https://api.test/no-head").starts_with("err 下载失败：")) << result("https://api.test/no-head");
  EXPECT_TRUE(result("https://api.test/slow-body").starts_with("err 读取失败："));
}

}  // namespace
}  // namespace yeru::plugin_http
