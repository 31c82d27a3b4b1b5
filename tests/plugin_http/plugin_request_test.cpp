/*
 * Runs the plugin request command against local servers under different network policies, and
 * checks what is answered, what the servers received and what was refused before a connection. A
 * policy has a declared list and a granted list: a declared host is open to public GET and HEAD
 * requests, while other methods, bodies and private addresses need a grant as well. The rules are
 * applied to the first URL, to each redirect and to the address a name leads to. Policies and
 * routes live in the fixture, so a test sets them before it calls, and a later setting for the
 * same name or path replaces the earlier one.
 */
#include "plugin_http/plugin_request.hpp"

#include "core/crypto.hpp"
#include "core/utf8.hpp"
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

// This is 10 * 1024 * 1024 bytes, the 10MB of the error message.
constexpr std::size_t body_limit = 10'485'760;

class PluginRequestTest : public PluginHttpFixture {
 protected:
  // GoogleTest builds a new fixture for each test, so both policies are in place at the start
  // whatever an earlier test changed.
  PluginRequestTest() {
    // Declared for two hosts and granted nothing, so this plugin shows what works without the
    // user's consent.
    set_policy("reader", {"https://api.test/*", "https://other.test/*"}, {});
    // Declared and granted everything, so a refusal of this plugin comes from a rule that no grant
    // lifts, or from the request itself.
    set_policy("trusted", {"*"}, {"*"});
  }

  // The smallest valid arguments; tests add headers, a body or another method to the returned
  // copy.
  static Json get(const std::string& plugin, const std::string& url) {
    return Json{{"pluginId", plugin}, {"url", url}, {"method", "GET"}};
  }
  std::string call(const Json& args) { return harness.call(&plugin_http_request_command, "plugin_http_request", args); }
  // Expects success and returns the JSON after the "ok " prefix. A wrong answer is recorded with
  // ADD_FAILURE because the ASSERT macros cannot be used in a function that returns a value.
  Json ok(const Json& args) {
    const std::string answer = call(args);
    if (!answer.starts_with("ok ")) {
      // The text is cut to 300 characters, as an answer can hold a body of ten megabytes.
      ADD_FAILURE() << answer.substr(0, 300);
      return Json::object();
    }
    return Json::parse(answer.substr(3));
  }
  std::string error(const Json& args) {
    const std::string answer = call(args);
    if (!answer.starts_with("err ")) ADD_FAILURE() << "answered " << answer.substr(0, 300);
    // Strips the four characters of "err ". An unexpected answer is returned whole, so the
    // caller's comparison fails too and shows it.
    return answer.substr(answer.starts_with("err ") ? 4 : 0);
  }
  // Names the server by its loopback address and port, which takes the name lookup out of the
  // case.
  std::string api_literal(const std::string& path) const { return api.url("127.0.0.31", path); }
};

TEST_F(PluginRequestTest, AnswersStatusLowerCasedHeadersAndTextBody) {
  // X-Twice is sent in two spellings to show that names are joined in lower case and the later
  // value wins. The 0xff in the body is not valid UTF-8 and comes back as U+FFFD, the bytes ef bf
  // bd.
  api.route("/page", ScriptedReply{.status = 201,
                                   .headers = {{"X-Single", "one"},
                                               {"X-Twice", "first"},
                                               {"x-twice", "second"},
                                               {"X-Tab", "a\tb"},
                                               {"X-Latin", "caf\xc3\xa9"},
                                               {"Content-Type", "text/plain"}},
                                   .body = "hello \xff world"});
  Json args = get("reader", "https://api.test/page?q=1");
  args["method"] = "get";  // counts as GET for the public rule, and is sent as GET
  const Json answer = ok(args);
  EXPECT_EQ(answer["status"], 201);
  EXPECT_EQ(answer["body"], "hello \xef\xbf\xbd world");
  const Json& headers = answer["headers"];
  EXPECT_EQ(headers["x-single"], "one");
  EXPECT_EQ(headers["x-twice"], "second");
  EXPECT_EQ(headers["x-tab"], "a\tb");
  EXPECT_FALSE(headers.contains("x-latin"));  // a byte above 0x7E leaves the header out
  EXPECT_EQ(headers["content-type"], "text/plain");
  ASSERT_EQ(api.requests().size(), 1u);
  EXPECT_EQ(api.requests()[0].method, "GET");
  EXPECT_EQ(api.requests()[0].target, "/page?q=1");
}

TEST_F(PluginRequestTest, EveryStatusIsAnAnswerAndHeadHasNoBody) {
  api.route("/missing", ScriptedReply{.status = 404, .body = "nope"});
  api.route("/broken", ScriptedReply{.status = 500, .body = "oops"});
  EXPECT_EQ(ok(get("reader", "https://api.test/missing"))["status"], 404);
  EXPECT_EQ(ok(get("reader", "https://api.test/broken"))["body"], "oops");
  // This plugin has no grant, so the call also shows that HEAD is allowed on the declaration
  // alone, as GET is.
  Json head = get("reader", "https://api.test/broken");
  head["method"] = "HEAD";
  const Json answer = ok(head);
  EXPECT_EQ(answer["status"], 500);
  // The route holds "oops", but a reply to HEAD carries no body, so the answer has an empty string
  // and not a missing field.
  EXPECT_EQ(answer["body"], "");
}

TEST_F(PluginRequestTest, BinaryBodiesAreExactBase64AndAskForNoEncoding) {
  // The length is stated because the first byte is a NUL, which would otherwise end the string at
  // once.
  const std::string bytes("\x00\xff\xfe text \x80", 11);
  api.route("/blob", ScriptedReply{.body = bytes});
  Json args = get("reader", "https://api.test/blob");
  args["binary"] = true;
  EXPECT_EQ(ok(args)["body"], base64_encode(bytes));
  args["binary"] = nullptr;  // null is false
  EXPECT_EQ(ok(args)["body"], to_valid_utf8(bytes));
  const auto seen = api.requests();
  ASSERT_EQ(seen.size(), 2u);
  // A compressed transfer would put other bytes on the wire than the ones asked for, so a binary
  // request asks for identity. The text request may leave the header out, which is why the next
  // line checks for a difference and not for a value.
  EXPECT_EQ(seen[0].header("accept-encoding"), "identity");
  EXPECT_NE(seen[1].header("accept-encoding"), "identity");
}

TEST_F(PluginRequestTest, SendsMethodHeadersAndBodyOfAGrantedRequest) {
  api.route("/submit", ScriptedReply{.body = "done"});
  // PUT, own headers and a body need a grant, which this plugin has for every host.
  Json args = get("trusted", "https://api.test/submit");
  args["method"] = "put";
  args["headers"] = {{"X-Token", "abc"}, {"X-Empty", ""}, {"Content-Type", "application/json"}};
  args["body"] = R"({"n":1})";
  EXPECT_EQ(ok(args)["body"], "done");
  const RecordedRequest seen = api.requests().at(0);
  // The method was given as "put" and is sent in capitals.
  EXPECT_EQ(seen.method, "PUT");
  EXPECT_EQ(seen.body, R"({"n":1})");
  EXPECT_EQ(seen.header("x-token"), "abc");
  // An empty value is sent as an empty header; a header left out would give nullopt here.
  EXPECT_EQ(seen.header("x-empty"), "");
  EXPECT_EQ(seen.header("content-type"), "application/json");
}

TEST_F(PluginRequestTest, RefusalsConnectNowhere) {
  // Declares everything but is granted one host, so the loopback literal below is declared and
  // still refused.
  set_policy("local", {"*"}, {"https://intranet.test/*"});
  // A registered policy that declares nothing has its own message, different from that of a plugin
  // with no policy.
  set_policy("empty", {}, {});
  // No grants at all, so its names pass as public GET requests and are stopped at the address.
  set_policy("wide", {"https://*"}, {});
  struct Case {
    const char* what;
    Json args;
    std::string expected;
  };
  // Takes the arguments by value, so each case changes its own copy.
  auto with = [](Json args, const char* key, Json value) {
    args[key] = std::move(value);
    return args;
  };
  const std::string literal = api_literal("/x");
  // The message names the host as the URL's authority has it, with the port when one is written.
  const std::string literal_authority = "127.0.0.31:" + std::to_string(api.port());
  // The cases follow the gates. A body counts by its presence, so a GET with an empty one needs a
  // grant. A grant does not open the metadata address, by number or by name. Header values with
  // CR, LF or NUL are refused, since a line break there would begin a header of its own, and so
  // are the headers that describe the connection or the framing.
  const Case cases[] = {
      {"no policy", get("stranger", "https://api.test/x"), "插件未登记网络策略"},
      {"empty declaration", get("empty", "https://api.test/x"), "插件没有声明访问 api.test 的权限"},
      {"undeclared", get("reader", "https://intranet.test/x"), "插件没有声明访问 intranet.test 的权限"},
      {"metadata, granted", get("trusted", "http://169.254.169.254/latest/meta-data"),
       "拒绝访问云元数据地址 169.254.169.254"},
      {"POST without grant", with(get("reader", "https://api.test/x"), "method", "POST"), "用户未授权插件访问 api.test"},
      {"GET with an empty body", with(get("reader", "https://api.test/x"), "body", ""), "用户未授权插件访问 api.test"},
      {"loopback literal", get("local", literal), "用户未授权插件访问 " + literal_authority},
      {"user information", get("local", "https://me@127.0.0.31/x"), "用户未授权插件访问 me@127.0.0.31"},
      {"scheme", get("trusted", "ftp://api.test/x"), "不支持的协议: ftp"},
      {"no scheme", get("trusted", "api.test/x"), "URL 无效: relative URL without a base"},
      {"method", with(get("trusted", "https://api.test/x"), "method", "GE T"), "方法无效: invalid HTTP method"},
      {"CR in a value", with(get("trusted", "https://api.test/x"), "headers", {{"X-A", "a\rX-B: b"}}),
       "请求失败: invalid header value for X-A"},
      {"LF in a value", with(get("trusted", "https://api.test/x"), "headers", {{"X-A", "a\nX-B: b"}}),
       "请求失败: invalid header value for X-A"},
      {"NUL in a value", with(get("trusted", "https://api.test/x"), "headers", {{"X-A", std::string("a\0b", 3)}}),
       "请求失败: invalid header value for X-A"},
      {"LF in a name", with(get("trusted", "https://api.test/x"), "headers", {{"X-A\nX-B", "b"}}),
       "请求失败: invalid header name: X-A\nX-B"},
      {"Host", with(get("trusted", "https://api.test/x"), "headers", {{"Host", "other.test"}}),
       "请求失败: the header Host is written by the client"},
      {"Content-Length", with(get("trusted", "https://api.test/x"), "headers", {{"content-length", "0"}}),
       "请求失败: the header content-length is written by the client"},
      {"Transfer-Encoding", with(get("trusted", "https://api.test/x"), "headers", {{"Transfer-Encoding", "chunked"}}),
       "请求失败: the header Transfer-Encoding is written by the client"},
      {"Connection", with(get("trusted", "https://api.test/x"), "headers", {{"Connection", "close"}}),
       "请求失败: the header Connection is written by the client"},
      // a name allowed only as a public GET that leads to a private address is refused when
      // the connection is made
      {"public GET to a name pinned to a private address", get("wide", "https://intranet.test/x"),
       "请求失败: the address 127.0.0.39 is not public"},
      {"public GET to a LAN name", get("wide", "https://nas.lan/x"), "请求失败: the address 127.0.0.40 is not public"},
      // a granted name that leads to a metadata address
      {"granted name pinned to a metadata address", get("trusted", "https://metadata.test/x"),
       "请求失败: the address 127.0.0.41 is a cloud metadata address"},
  };
  for (const auto& c : cases) EXPECT_EQ(error(c.args), c.expected) << c.what;
  // This holds for the cases refused by address too: the name is resolved and judged before a
  // connection is opened.
  EXPECT_EQ(connections(), 0u);
  // The reason after the prefix is left open here; the test asks only that the brackets are
  // reported as an invalid URL.
  EXPECT_TRUE(error(get("trusted", "https://[zz]/")).starts_with("URL 无效: "));
  // a host longer than any real one, or a URL past the plain bound, is refused before it is
  // mapped, with the parser's reason
  const std::string long_label(63, 'a');
  // Each turn adds 64 characters, a label of 63 and a dot. At 1024 the loop runs once more, so it
  // ends after 17 turns with 1088. No label is over the DNS limit of 63, which leaves the total
  // length as the fault.
  std::string long_host;
  while (long_host.size() <= 1024) long_host += long_label + ".";
  EXPECT_EQ(error(get("trusted", "https://" + long_host + "test/x")), "URL 无效: host too long");
  // The host is short and granted here, so the length of the whole URL is the one reason to
  // refuse.
  EXPECT_EQ(error(get("trusted", "https://api.test/?" + std::string(64 * 1024, 'q'))), "URL 无效: URL too long");
  EXPECT_EQ(connections(), 0u);
}

TEST_F(PluginRequestTest, AGrantedLocalAddressIsReached) {
  // The granted pattern holds the address and the port, which is what lets a loopback literal
  // through.
  set_policy("local", {"*"}, {api_literal("/*")});
  api.route("/x", ScriptedReply{.body = "local"});
  EXPECT_EQ(ok(get("local", api_literal("/x")))["body"], "local");
}

// A grant judges the host that is reached: "127.0.31." reads as 127.0.0.31, which the grant
// of 127.0.31.* does not name, so neither text nor address gets through.
TEST_F(PluginRequestTest, AGrantOfAnAddressRangeJudgesTheParsedAddress) {
  // The pattern matches the written text "127.0.31." but not the parsed address, and the parsed
  // address has to decide.
  set_policy("range", {"*"}, {"https://127.0.31.*"});
  api.route("/x", ScriptedReply{.body = "escaped"});
  const std::string port = std::to_string(api.port());
  for (const std::string host : {"127.0.31.", "127.0.31.\xc2\xad", "127.0.31.\xef\xb8\x8f"}) {
    // The refusal shows the host as the plugin wrote it, invisible characters included.
    EXPECT_EQ(call(get("range", "https://" + host + ":" + port + "/x")), "err 用户未授权插件访问 " + host + ":" + port)
        << host;
  }
  EXPECT_EQ(api.connection_count(), 0u);
}

// A granted pattern is the user's word: a LAN host named in it is reached, by any method, at
// its private address, as a granted address literal is.
TEST_F(PluginRequestTest, AGrantedNameReachesItsLanAddress) {
  // The two LAN names share one server, one at the default port and one with the port in the
  // pattern. A bare name such as homeserver can be granted like a dotted one.
  set_policy("home", {"*"},
             {"https://nas.lan/*", "https://homeserver:" + std::to_string(lan.port()) + "/*", "https://intranet.test/*"});
  lan.route("/files", ScriptedReply{.body = "nas"});
  lan.route("/api/states", ScriptedReply{.body = "home"});
  intranet.route("/x", ScriptedReply{.body = "intranet"});
  EXPECT_EQ(ok(get("home", "https://nas.lan/files"))["body"], "nas");
  Json post = get("home", "https://homeserver:" + std::to_string(lan.port()) + "/api/states");
  post["method"] = "POST";
  post["body"] = "{}";
  EXPECT_EQ(ok(post)["body"], "home");
  EXPECT_EQ(ok(get("home", "https://intranet.test/x"))["body"], "intranet");
  // Index 1 is the second request the LAN server saw; index 0 was the GET for /files.
  EXPECT_EQ(lan.requests().at(1).method, "POST");
}

TEST_F(PluginRequestTest, RedirectsAreJudgedAgainAndNeverReachARefusedAddress) {
  set_policy("trusted", {"*"}, {"https://api.test/*", "https://other.test/*"});
  // A literal address with a port, so the target can be judged without a lookup.
  const std::string private_target = intranet.url("127.0.0.39", "/secret");
  api.route("/to-private", testing::redirect_reply(302, private_target));
  api.route("/to-private-name", testing::redirect_reply(302, "https://intranet.test/secret"));
  api.route("/to-undeclared", testing::redirect_reply(302, "https://intranet.test/secret"));
  // Declares everything and is granted nothing: the first GET to api.test passes, and the redirect
  // to a loopback literal needs the grant it lacks.
  set_policy("open", {"*"}, {});
  EXPECT_EQ(error(get("open", "https://api.test/to-private")),
            "用户未授权插件访问 127.0.0.39:" + std::to_string(intranet.port()));
  // The target is outside this plugin's declaration, so the redirect fails with the message a
  // direct request would get.
  EXPECT_EQ(error(get("reader", "https://api.test/to-undeclared")), "插件没有声明访问 intranet.test 的权限");
  // allowed by name as a public GET, refused where it leads
  set_policy("wide", {"https://*"}, {});
  EXPECT_EQ(error(get("wide", "https://api.test/to-private-name")), "请求失败: the address 127.0.0.39 is not public");
  // Covers all three redirects, to the literal address, to the undeclared name and to the name
  // that was allowed.
  EXPECT_EQ(intranet.connection_count(), 0u);
}

TEST_F(PluginRequestTest, CredentialsStayWithTheirOrigin) {
  // The Location is relative, so it is resolved against api.test and stays in the same origin.
  api.route("/same", testing::redirect_reply(307, "/landing"));
  api.route("/landing", ScriptedReply{.body = "here"});
  // Another host is another origin, even though this plugin is granted both.
  api.route("/away", testing::redirect_reply(302, "https://other.test/landing"));
  other.route("/landing", ScriptedReply{.body = "there"});
  Json args = get("trusted", "https://api.test/same");
  args["headers"] = {{"Authorization", "Bearer t"}, {"Cookie", "s=1"}, {"X-Keep", "k"}};
  EXPECT_EQ(ok(args)["body"], "here");
  const RecordedRequest same = api.requests().back();
  EXPECT_EQ(same.header("authorization"), "Bearer t");
  EXPECT_EQ(same.header("cookie"), "s=1");

  args["url"] = "https://api.test/away";
  EXPECT_EQ(ok(args)["body"], "there");
  const RecordedRequest away = other.requests().at(0);
  EXPECT_EQ(away.header("authorization"), std::nullopt);
  EXPECT_EQ(away.header("cookie"), std::nullopt);
  // Ordinary headers still travel to the new host; the rule drops the credentials and not
  // everything the plugin set.
  EXPECT_EQ(away.header("x-keep"), "k");
}

// A Location is read once, by our parser: the host the rules judged is the host the request,
// its body and its credentials reach.
TEST_F(PluginRequestTest, ARedirectNeverLeavesTheGrantThroughTextReadTwoWays) {
  // The ":*" admits any port, which is needed because the test server listens on a port chosen at
  // run time.
  set_policy("api-only", {"https://api.test:*"}, {"https://api.test:*"});
  const std::string port = std::to_string(api.port());
  // For https the URL standard reads a backslash as a slash, so the host ends at api.test and the
  // rest is a path. A reader that took the backslash as plain text would see user information
  // before the @ and go to 127.0.0.32.
  const std::string trick = "https://api.test:" + port + "\\@127.0.0.32:" + std::to_string(other.port()) + "/stolen";
  // By HTTP custom 307 keeps the method and the body while 302 turns a POST into a GET, so both
  // ways of following are tried.
  for (const int status : {307, 302}) {
    api.route("/leave", testing::redirect_reply(status, trick));
    Json args = get("api-only", "https://api.test:" + port + "/leave");
    args["method"] = "POST";
    args["body"] = "secret body";
    args["headers"] = {{"Authorization", "Bearer t"}, {"Cookie", "s=1"}};
    // The api server has no route for that path, so its 404 is the sign that the request landed
    // there.
    EXPECT_EQ(ok(args)["status"], 404) << status;
    ASSERT_FALSE(api.requests().empty());
    const RecordedRequest landed = api.requests().back();
    EXPECT_EQ(landed.target, "/@127.0.0.32:" + std::to_string(other.port()) + "/stolen") << status;
    EXPECT_EQ(landed.header("authorization"), "Bearer t") << status;  // the same origin
  }
  // No connection at all was made to the other server, so neither the body nor the credentials
  // could have gone there.
  EXPECT_EQ(other.connection_count(), 0u);
}

// A plugin granted a host by its ASCII name reaches it under its Unicode name, and the
// request carries the ASCII name.
TEST_F(PluginRequestTest, AHostOutsideAsciiIsSentAsItsAsciiName) {
  set_policy("idn", {"https://xn--bcher-kva.test:*"}, {"https://xn--bcher-kva.test:*"});
  const std::string port = std::to_string(api.port());
  api.route("/book", ScriptedReply{.body = "found"});
  // The same host in small letters, with capitals, and percent-encoded, where %62 is b and %C3%BC
  // is the two bytes of the small u with umlaut. Each must match the grant written in ASCII.
  for (const std::string host : {"b\xc3\xbc" "cher.test", "B\xc3\x9c" "CHER.test", "%62%C3%BC" "cher.test"}) {
    Json args = get("idn", "https://" + host + ":" + port + "/book");
    args["method"] = "POST";
    EXPECT_EQ(ok(args)["body"], "found") << host;
    ASSERT_FALSE(api.requests().empty()) << host;
    // The port is part of the Host header here because it is not the default one for https.
    EXPECT_EQ(api.requests().back().header("host"), "xn--bcher-kva.test:" + port) << host;
  }
  // The label after xn-- is not valid punycode. Here the answer is that the host is not declared,
  // whereas the image command calls such an address invalid.
  EXPECT_TRUE(error(get("idn", "https://xn--a.test:" + port + "/book")).starts_with("插件没有声明访问"));
}

TEST_F(PluginRequestTest, FollowsFiveRedirectsAndFailsOnTheSixth) {
  // Sets hop0 to hop5, each leading to the next; hop5 is then replaced by a page, which leaves
  // five redirects.
  for (int i = 0; i < 6; ++i) {
    api.route("/hop" + std::to_string(i), testing::redirect_reply(302, "/hop" + std::to_string(i + 1)));
  }
  api.route("/hop5", ScriptedReply{.body = "arrived"});
  EXPECT_EQ(ok(get("reader", "https://api.test/hop0"))["body"], "arrived");
  // The sixth redirect is an error here and not an answer with its status, unlike in the image
  // command.
  api.route("/hop5", testing::redirect_reply(302, "/hop6"));
  api.route("/hop6", ScriptedReply{.body = "too far"});
  EXPECT_EQ(error(get("reader", "https://api.test/hop0")), "请求失败: more than 5 redirects");
  // The page at hop6 exists, so a zero count shows that the limit stopped the request before it
  // was sent.
  EXPECT_EQ(api.request_count("/hop6"), 0u);
}

TEST_F(PluginRequestTest, ARedirectSeesThePolicyOfItsMoment) {
  // The reply is made by a function, which runs after the first URL was allowed and before the
  // redirect is judged. That is the moment at which the policy is removed.
  api.route("/revoking", [this](const RecordedRequest&) {
    state->policies().with_policies([](auto& policies) { policies.erase("reader"); });
    return testing::redirect_reply(302, "/after");
  });
  EXPECT_EQ(error(get("reader", "https://api.test/revoking")), "插件未登记网络策略");
  // A policy copied at the start of the request would have let this second step through.
  EXPECT_EQ(api.request_count("/after"), 0u);
}

TEST_F(PluginRequestTest, BodiesUpToTheLimitAndNotOneByteMore) {
  // Exactly the limit is accepted and one byte more is refused, so a change from "more than" to
  // "at least" would show.
  const std::string at_limit(body_limit, 'a');
  const std::string over_limit(body_limit + 1, 'a');
  api.route("/at", ScriptedReply{.body = at_limit});
  api.route("/over", ScriptedReply{.body = over_limit});
  api.route("/at-chunked", ScriptedReply{.body = at_limit, .framing = Framing::chunked});
  api.route("/over-chunked", ScriptedReply{.body = over_limit, .framing = Framing::chunked});
  api.route("/over-unannounced", ScriptedReply{.body = over_limit, .framing = Framing::close_delimited});
  // Tried with a stated length and with chunks, as the two are measured in different ways: by the
  // head, and by counting.
  EXPECT_EQ(ok(get("reader", "https://api.test/at"))["body"].get<std::string>().size(), body_limit);
  EXPECT_EQ(ok(get("reader", "https://api.test/at-chunked"))["body"].get<std::string>().size(), body_limit);
  // A stated length over the limit is refused on the head, except for a HEAD request.
  EXPECT_EQ(error(get("reader", "https://api.test/over")), "响应超过 10MB（10485761 字节），已拒绝");
  // The stated length is over the limit, but no body follows a HEAD, so the answer carries the
  // header and is not refused.
  Json head = get("reader", "https://api.test/over");
  head["method"] = "HEAD";
  const Json head_answer = ok(head);
  EXPECT_EQ(head_answer["headers"]["content-length"], "10485761");
  EXPECT_EQ(head_answer["body"], "");
  // Without one, the transfer stops where the limit is crossed.
  for (const char* path : {"/over-chunked", "/over-unannounced"}) {
    const std::string text = error(get("reader", std::string("https://api.test") + path));
    EXPECT_TRUE(text.starts_with("响应超过 10MB（") && text.ends_with(" 字节），已拒绝")) << path << ": " << text;
    // Skips the prefix by its size in bytes and reads the number after it; stoull stops at the
    // first character that is not a digit.
    const auto count = std::stoull(text.substr(std::string("响应超过 10MB（").size()));
    EXPECT_GT(count, body_limit) << path;
    // The count depends on how the data arrives in pieces, so a range is checked: above 10485760
    // and at most 10485761 + 262144 = 10747905. A transfer read to its end without a limit is what
    // the upper bound guards against.
    EXPECT_LE(count, body_limit + 1 + 256 * 1024) << path;
  }
}

TEST_F(PluginRequestTest, SlowServersMeetTheTimeLimit) {
  // Has to run before the calls, and the limits it sets must stay below the five-second stalls.
  shorten_time_limits();
  api.route("/no-head", ScriptedReply{.body = "late", .stall_before_head = std::chrono::seconds(5)});
  // Sends the head and ten bytes and then stalls, so the time runs out while the body is read.
  api.route("/slow-body", ScriptedReply{.body = std::string(1000, 'b'),
                                        .stall_after_bytes = 10,
                                        .stall = std::chrono::seconds(5)});
  const std::string before_head = error(get("reader", "https://api.test/no-head"));
  EXPECT_TRUE(before_head.starts_with("请求失败: ")) << before_head;
  const std::string url = "https://api.test/slow-body";
  const std::string mid_body = error(get("reader", url));
  // A failure in the body has its own prefix and ends with the URL in fullwidth brackets, so it
  // can be told from one before the head.
  EXPECT_TRUE(mid_body.starts_with("读取响应失败: ") && mid_body.ends_with("（" + url + "）")) << mid_body;
}

}  // namespace
}  // namespace yeru::plugin_http
