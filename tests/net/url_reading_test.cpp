// The host a caller judges (by our URL parser) is the host the client connects to, for the
// URL a request starts with and for every Location it follows: the client is given our
// serialisation and never reads a URL text of its own.

#include "config/url/web_url.hpp"
#include "config/url/web_url_examples.hpp"
#include "net/http_client.hpp"
#include "net/net_test_support.hpp"
#include "support/https_server.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace yeru::net {
namespace {

using yeru::testing::HttpsServer;
using yeru::testing::parsed_url;
using yeru::testing::redirect_reply;
using yeru::testing::ScriptedReply;

enum class Peer { allowed, elsewhere, none };

std::ostream& operator<<(std::ostream& out, Peer peer) {
  return out << (peer == Peer::allowed ? "allowed" : peer == Peer::elsewhere ? "elsewhere" : "none");
}

struct HostileCase {
  const char* text;  // "{A}" and "{B}" stand for the ports of the two servers
  Peer expected;     // where the request must land (and what the judged host names)
  bool direct = true;    // sent as the URL of a request
  bool location = true;  // sent as the Location of a redirect from allowed.test
};

// Tricks that make two readers of one text disagree on the host.
const HostileCase hostile_cases[] = {
    // user information: a backslash ends the authority before the "@"
    {"http://allowed.test:{A}\\@127.0.0.3:{B}/stolen", Peer::allowed},
    {"http://allowed.test:{A}\\@evil.test:{B}/stolen", Peer::allowed},
    {"http://allowed.test:{A}#@evil.test:{B}/", Peer::allowed},
    {"http://allowed.test:{A}?@evil.test:{B}/", Peer::allowed},
    // the last "@" ends the user information, escaped or not
    {"http://evil.test:{B}@allowed.test:{A}/x", Peer::allowed},
    {"http://a@b@allowed.test:{A}/x", Peer::allowed},
    {"http://allowed.test:{A}%5C@evil.test:{B}/", Peer::elsewhere},
    {"http://allowed.test:{A}%2F@evil.test:{B}/", Peer::elsewhere},
    // tabs and line breaks are dropped wherever they are
    {"http://allowed.test:{A}\t@evil.test:{B}/", Peer::elsewhere},
    {"http://ev\til.test:{B}/x", Peer::elsewhere},
    {"http://ev\r\nil.test:{B}/x", Peer::elsewhere, true, false},
    {"\n http://evil.test:{B}/x \r\n", Peer::elsewhere, true, false},
    // percent-encoded, upper-case and international host names, fullwidth forms and dots
    {"http://%65vil.test:{B}/x", Peer::elsewhere},
    {"http://EVIL.TEST:{B}/x", Peer::elsewhere},
    {"http://b\xc3\xbc" "cher.test:{A}/x", Peer::allowed},
    {"http://B\xc3\x9c" "CHER.test:{A}/x", Peer::allowed},
    {"http://%62%C3%BCcher.test:{A}/x", Peer::allowed},
    {"http://evil\xe3\x80\x82test:{B}/x", Peer::elsewhere},
    {"http://evil\xef\xbc\x8etest:{B}/x", Peer::elsewhere},
    {"http://evil\xef\xbd\xa1test:{B}/x", Peer::elsewhere},
    {"http://\xef\xbd\x85\xef\xbd\x96\xef\xbd\x89\xef\xbd\x8c.test:{B}/x", Peer::elsewhere},
    {"http://xn--a.test:{A}/x", Peer::none},
    // every IPv4 form of 127.0.0.3
    {"http://2130706435:{B}/", Peer::elsewhere},
    {"http://0x7f000003:{B}/", Peer::elsewhere},
    {"http://017700000003:{B}/", Peer::elsewhere},
    {"http://0177.0.0.3:{B}/", Peer::elsewhere},
    {"http://0x7F.0x0.0x0.0x3:{B}/", Peer::elsewhere},
    {"http://127.3:{B}/", Peer::elsewhere},
    {"http://127.0.3:{B}/", Peer::elsewhere},
    {"http://127.0.0.3.:{B}/", Peer::elsewhere},
    {"http://%31%32%37.0.0.3:{B}/", Peer::elsewhere},
    {"http://\xef\xbc\x91\xef\xbc\x92\xef\xbc\x97\xef\xbc\x8e\xef\xbc\x90\xef\xbc\x8e\xef\xbc\x90\xef\xbc\x8e\xef\xbc\x93:{B}/",
     Peer::elsewhere},
    {"http://127.0.0.256:{B}/", Peer::none},
    // IPv6 forms: mapped addresses reach the IPv4 peer, the compatible form is another address
    {"http://[::ffff:127.0.0.3]:{B}/", Peer::elsewhere},
    {"http://[0:0:0:0:0:FFFF:7f00:3]:{B}/", Peer::elsewhere},
    {"http://[::127.0.0.3]:{B}/", Peer::none},
    {"http://[::ffff:127.0.0.3%25lo]:{B}/", Peer::none},
    // ports
    {"http://allowed.test:0{A}/", Peer::allowed},
    {"http://allowed.test:{A}:{B}/", Peer::none},
    {"http://allowed.test:{A}/..\\..\\x", Peer::allowed},
    // references resolved against the current URL, as the URL Standard resolves them
    {"//evil.test:{B}/x", Peer::elsewhere, false},
    {"\\\\evil.test:{B}/x", Peer::elsewhere, false},
    {"/\\evil.test:{B}/x", Peer::elsewhere, false},
    {"\\/evil.test:{B}/x", Peer::elsewhere, false},
    {"/\t/evil.test:{B}/x", Peer::elsewhere, false},
    {"http:\\\\evil.test:{B}/x", Peer::elsewhere, false},
    {"http:evil.test:{B}/x", Peer::allowed, false},
    {"x\\@evil.test:{B}/", Peer::allowed, false},
};

// Two plain HTTP servers: allowed.test (and the ASCII name of bücher.test) at 127.0.0.2, and
// evil.test at 127.0.0.3, each on a port of its own.
class Peers {
 public:
  Peers() {
    fixture.pin("allowed.test", allowed);
    fixture.pin("xn--bcher-kva.test", allowed);
    fixture.pin("evil.test", elsewhere);
  }

  std::string fill(std::string text) const {
    for (const auto& [mark, port] : {std::pair{"{A}", allowed.port()}, std::pair{"{B}", elsewhere.port()}}) {
      for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark)) {
        text.replace(at, 3, std::to_string(port));
      }
    }
    return text;
  }

  // The server a judged URL names, by its host and port.
  Peer judged_peer(const std::optional<config::WebUrl>& url) const {
    if (!url) return Peer::none;
    const std::uint16_t port = url->port().value_or(80);
    const std::string& host = url->host();
    if (port == allowed.port() &&
        (host == "allowed.test" || host == "xn--bcher-kva.test" || host == "127.0.0.2" || host == "[::ffff:7f00:2]")) {
      return Peer::allowed;
    }
    if (port == elsewhere.port() && (host == "evil.test" || host == "127.0.0.3" || host == "[::ffff:7f00:3]")) {
      return Peer::elsewhere;
    }
    return Peer::none;
  }

  // Which server took the request that was sent; `already` requests of the allowed server
  // were made before it.
  Peer reached(std::size_t already) const {
    const bool at_allowed = allowed.requests().size() > already;
    const bool at_elsewhere = !elsewhere.requests().empty();
    EXPECT_FALSE(at_allowed && at_elsewhere);
    return at_allowed ? Peer::allowed : at_elsewhere ? Peer::elsewhere : Peer::none;
  }

  static std::optional<config::WebUrl> judge(std::string_view text) {
    auto url = config::parse_web_url(text);
    if (!url) return std::nullopt;
    return std::move(url).value();
  }

  HttpsServer allowed{{.address = "127.0.0.2", .dns_names = {"allowed.test"}, .tls = false}};
  HttpsServer elsewhere{{.address = "127.0.0.3", .dns_names = {"evil.test"}, .tls = false}};
  testing::ClientFixture fixture;
};

class UrlReadingTest : public ::testing::Test, public Peers {};

// A request names its URL only as our parser read it: no text is taken in its place, and no
// request is made without one.
TEST(RequestUrl, IsOnlyAUrlOurParserRead) {
  using UrlField = decltype((std::declval<Request&>().url));
  static_assert(std::is_same_v<std::remove_cvref_t<UrlField>, config::WebUrl>);
  static_assert(!std::is_assignable_v<UrlField, std::string>);
  static_assert(!std::is_assignable_v<UrlField, const char*>);
  static_assert(!std::is_assignable_v<UrlField, std::string_view>);
  static_assert(!std::is_default_constructible_v<Request>);
  const auto url = config::parse_web_url("https://h.test/x");
  ASSERT_TRUE(url);
  const Request request{.url = *url};
  EXPECT_EQ(request.url.serialize(), "https://h.test/x");
}

TEST_F(UrlReadingTest, TheHostJudgedIsTheHostConnectedToForRequestsAndRedirects) {
  for (const HostileCase& c : hostile_cases) {
    if (c.direct) {
      Peers fresh;
      SCOPED_TRACE("request: " + fresh.fill(c.text));
      // A text the parser refuses makes no request at all: nothing is sent in its place.
      const auto judged = judge(fresh.fill(c.text));
      EXPECT_EQ(fresh.judged_peer(judged), c.expected) << (judged ? judged->serialize() : "refused");
      if (judged) {
        Request request{.url = *judged, .protocols = Protocols::http_and_https};
        const auto result = fresh.fixture.fetch(request);
        EXPECT_EQ(fresh.reached(0), c.expected) << (result ? result->url : result.error().text);
      }
    }
    if (c.location) {
      Peers fresh;
      SCOPED_TRACE("Location: " + fresh.fill(c.text));
      fresh.allowed.route("/start", redirect_reply(307, fresh.fill(c.text)));
      std::optional<config::WebUrl> judged;
      Request request{.url = parsed_url("http://allowed.test:" + std::to_string(fresh.allowed.port()) + "/start"),
                      .protocols = Protocols::http_and_https};
      request.max_redirects = 1;
      request.redirect_check = [&judged](RedirectHop& hop) -> Status {
        judged = hop.to_url;
        return ok_status();
      };
      const auto result = fresh.fixture.fetch(request);
      EXPECT_EQ(fresh.judged_peer(judged), c.expected) << (judged ? judged->serialize() : "refused");
      EXPECT_EQ(fresh.reached(1), c.expected) << (result ? result->url : result.error().text);
    }
  }
}

// The text sent is our serialisation: the path a backslash trick leaves behind arrives as
// the path it is, and the Host header names the host that was judged.
TEST_F(UrlReadingTest, TheRequestLineAndHostAreOurSerialisation) {
  allowed.route("/start", redirect_reply(307, fill("http://allowed.test:{A}\\@127.0.0.3:{B}/stolen?q=a b#frag")));
  Request request{.url = parsed_url("http://ALLOWED.test:" + std::to_string(allowed.port()) + "/start"),
                  .protocols = Protocols::http_and_https};
  request.max_redirects = 1;
  const auto result = fixture.fetch(request);
  ASSERT_TRUE(result.ok()) << result.error().text;
  const auto last = allowed.requests().back();
  EXPECT_EQ(last.target, fill("/@127.0.0.3:{B}/stolen?q=a%20b"));
  EXPECT_EQ(last.header("host"), fill("allowed.test:{A}"));
  EXPECT_EQ(result->url, fill("http://allowed.test:{A}/@127.0.0.3:{B}/stolen?q=a%20b#frag"));
  EXPECT_TRUE(elsewhere.requests().empty());
}

// Whatever our parser writes, libcurl reads as the same host, port, path and query, or refuses
// (a name with characters it does not take in a host): it never reads another place into it.
TEST(OurSerialisation, IsReadByLibcurlAsWeReadIt) {
  const auto part = [](CURLU* url, CURLUPart which) -> std::string {
    char* value = nullptr;
    if (curl_url_get(url, which, &value, 0) != CURLUE_OK) return "(none)";
    std::string text(value);
    curl_free(value);
    return text;
  };
  std::size_t read_alike = 0;
  for (const auto& example : yeru::testing::web_url_examples) {
    if (example.serialised == nullptr) continue;
    auto url = example.base == nullptr ? config::parse_web_url(example.input)
                                       : config::parse_web_url(example.input, *config::parse_web_url(example.base));
    ASSERT_TRUE(url) << example.input;
    const std::string text = url->serialize_without_fragment();
    const std::unique_ptr<CURLU, void (*)(CURLU*)> handle(curl_url(), curl_url_cleanup);
    if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK) continue;
    ++read_alike;
    EXPECT_EQ(part(handle.get(), CURLUPART_HOST), url->host()) << text;
    EXPECT_EQ(part(handle.get(), CURLUPART_PORT), url->port() ? url->port_text() : "(none)") << text;
    EXPECT_EQ(part(handle.get(), CURLUPART_PATH), url->path()) << text;
    EXPECT_EQ(part(handle.get(), CURLUPART_QUERY), url->query().value_or("(none)")) << text;
  }
  EXPECT_GT(read_alike, 200u);  // libcurl refuses only the odd host name
}

}  // namespace
}  // namespace yeru::net
