#include "config/url/url_pattern.hpp"
#include "config/url/web_host.hpp"
#include "config/url/web_url.hpp"
#include "config/url/web_url_examples.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace yeru::config {
namespace {

TEST(WebUrl, SerialisesAsTheUrlStandardDoes) {
  const std::pair<const char*, const char*> cases[] = {
      // scheme and host lower-cased, the empty path becomes "/"
      {"https://example.com", "https://example.com/"},
      {"HTTP://EXAMPLE.COM/A", "http://example.com/A"},
      // default ports dropped, other ports kept, leading zeros read as decimal
      {"https://example.com:443/", "https://example.com/"},
      {"http://example.com:80", "http://example.com/"},
      {"https://example.com:0443/", "https://example.com/"},
      {"https://example.com:80/", "https://example.com:80/"},
      {"https://example.com:/", "https://example.com/"},
      {"http://example.com:65535", "http://example.com:65535/"},
      // slashes and backslashes after the scheme, backslashes in the path
      {"https:example.com", "https://example.com/"},
      {"https:\\\\example.com\\a\\b", "https://example.com/a/b"},
      {"https:////example.com///a", "https://example.com///a"},
      // outer spaces and controls trimmed, tabs and newlines removed anywhere
      {"  https://example.com/ \n", "https://example.com/"},
      {"https://exa\tmple.com/a\nb", "https://example.com/ab"},
      // dot segments, also percent-encoded
      {"http://h.com/a/./b/../c", "http://h.com/a/c"},
      {"http://h.com/a/..", "http://h.com/"},
      {"http://h.com/a/.", "http://h.com/a/"},
      {"http://h.com/%2e%2E/x/%2e", "http://h.com/x/"},
      {"http://h.com/../../x", "http://h.com/x"},
      // percent-encoding of each part; existing escapes stay
      {"http://h.com/a b`{}^?c d'#e f`", "http://h.com/a%20b%60%7B%7D%5E?c%20d%27#e%20f%60"},
      {"http://h.com/\xc3\xbc", "http://h.com/%C3%BC"},
      {"http://h.com/%zz%41", "http://h.com/%zz%41"},
      // query and fragment present but empty
      {"http://h.com?", "http://h.com/?"},
      {"http://h.com#", "http://h.com/#"},
      {"http://h.com/?a#b?c", "http://h.com/?a#b?c"},
      // credentials: the last "@" ends them, the first ":" splits them
      {"https://u:p@h.com/", "https://u:p@h.com/"},
      {"https://u@v@h.com/", "https://u%40v@h.com/"},
      {"https://u:p:q@h.com", "https://u:p%3Aq@h.com/"},
      {"https://:p@h.com", "https://:p@h.com/"},
      {"https://@h.com", "https://h.com/"},
      // any run of slashes before the authority is skipped
      {"https:///path", "https://path/"},
      // a percent-encoded host is decoded first
      {"https://%65xample.com/", "https://example.com/"},
  };
  for (const auto& [input, serialized] : cases) {
    auto url = parse_web_url(input);
    ASSERT_TRUE(url) << input << ": " << url.error();
    EXPECT_EQ(url->serialize(), serialized) << input;
  }
}

TEST(WebUrl, NumericHostsBecomeAddresses) {
  const std::pair<const char*, const char*> cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"2130706433", "127.0.0.1"},
      {"0x7f000001", "127.0.0.1"},
      {"0x7F.0.0.1", "127.0.0.1"},
      {"0300.0250.0.1", "192.168.0.1"},
      {"127.1", "127.0.0.1"},
      {"1.2.3", "1.2.0.3"},
      {"1.65535", "1.0.255.255"},
      {"4294967295", "255.255.255.255"},
      {"0x", "0.0.0.0"},
      {"127.0.0.1.", "127.0.0.1"},
      {"[::1]", "[::1]"},
      {"[0:0:0:0:0:0:0:1]", "[::1]"},
      {"[2001:DB8::1]", "[2001:db8::1]"},
      {"[1:0:0:2:0:0:0:3]", "[1:0:0:2::3]"},
      {"[1:0:0:0:2:0:0:3]", "[1::2:0:0:3]"},
      {"[1::]", "[1::]"},
      {"[::ffff:192.168.0.1]", "[::ffff:c0a8:1]"},
      {"[1:2:3:4:5:6:7:8]", "[1:2:3:4:5:6:7:8]"},
      {"[1:2:3:4:5:6:0:8]", "[1:2:3:4:5:6:0:8]"},
      // names whose last label is not a number stay names
      {"1.2.3.4.example", "1.2.3.4.example"},
      {"0x7g.com", "0x7g.com"},
  };
  for (const auto& [host, serialized] : cases) {
    auto parsed = parse_web_host(host);
    ASSERT_TRUE(parsed) << host << ": " << parsed.error();
    EXPECT_EQ(*parsed, serialized) << host;
  }
}

TEST(WebUrl, RefusesWhatTheStandardRefuses) {
  const char* bad_urls[] = {
      "",
      "example.com",
      "/path",
      "ftp://example.com/",
      "mailto:a@b.c",
      "https://",
      "https://u@/x",
      "http://:80/",
      "http://h.com:65536/",
      "http://h.com:1a/",
      "http://a b/",
      "http://a%00b/",
      "http://a%2fb/",
      "http://a<b/",
      // numeric hosts that are not addresses
      "http://4294967296/",
      "http://1.2.3.4.5/",
      "http://256.1.1.1/",
      "http://1.2.3.09/",
      "http://foo.09/",
      "http://1.256.0.0.0x/",
      // IPv6
      "http://[::1/",
      "http://[1:2:3:4:5:6:7:8:9]/",
      "http://[:1]/",
      "http://[1::2::3]/",
      "http://[::1.2.3]/",
      "http://[::1.2.3.04]/",
      "http://[g::1]/",
      // labels that are not valid punycode, and forbidden code points met after mapping
      "http://xn--a/",
      "http://xn--/",
      "http://XN--a.example/",
      "http://a.xn--a/",
      "http://xn--abc-/",   // decodes to ASCII alone, which UTS #46 refuses since Unicode 15.1
      "http://XN---.test/",  // decodes to nothing
      "http://\xef\xbc\x83.example/",      // fullwidth "#" maps to "#"
      "http://\xe2\x84\x80.example/",      // U+2100 maps to "a/c"
      "http://%ef%bc%85%ef%bc%94%ef%bc%91.com/",  // a fullwidth "%41" maps to "%41"
      // joiners out of context, invalid UTF-8 once decoded
      "http://a\xe2\x80\x8d" "b/",
      "http://%ff/",
      "http://\xc3/",
  };
  for (const char* input : bad_urls) EXPECT_FALSE(parse_web_url(input)) << input;
}

TEST(UrlPattern, ComponentsOfTheConstructorString) {
  struct Case {
    const char* pattern;
    const char* url;
    bool match;
  };
  const Case cases[] = {
      // host without port: only the default port
      {"https://h.com/*", "https://h.com:443/", true},
      {"https://h.com/*", "https://h.com:444/", false},
      // absent search and hash become wildcards, "/*" takes every path
      {"https://h.com/*", "https://h.com/a/b?x=1#y", true},
      {"https://h.com", "https://h.com/anything?q", true},
      {"https://h.com/", "https://h.com/x", true},
      // literal path prefix
      {"https://h.com/api/*", "https://h.com/api/v1", true},
      {"https://h.com/api/*", "https://h.com/apix", false},
      // explicit search and hash
      {"https://h.com/x?a=*", "https://h.com/x?a=1", true},
      {"https://h.com/x?a=*", "https://h.com/x?b=1", false},
      {"https://h.com/*#top", "https://h.com/x#top", true},
      {"https://h.com/*#top", "https://h.com/x#bottom", false},
      // scheme, host and port
      {"http://127.0.0.1:36677/*", "http://127.0.0.1:36677/", true},
      {"http://127.0.0.1:36677/*", "http://127.0.0.1/", false},
      {"HTTPS://H.COM/*", "https://h.com/", true},
      {"https://*.h.com/*", "https://a.b.h.com/", true},
      {"https://*.h.com/*", "https://h.com/", false},
  };
  for (const auto& c : cases) {
    auto pattern = UrlPattern::parse(c.pattern);
    ASSERT_TRUE(pattern) << c.pattern << ": " << pattern.error();
    auto url = parse_web_url(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(pattern->test(*url), c.match) << c.pattern << " vs " << c.url;
  }
}

TEST(UrlPattern, RefusesSyntaxOutsideTheSubset) {
  const char* bad[] = {"h.com/*",          "mailto:*",          "https://h.com/:id", "https://h.com/(\\d+)",
                       "https://h.com/{a}", "https://h.com/*?a=1", "https://u@h.com/*", "https://[::1]/*",
                       "https://h.com/a+"};
  for (const char* pattern : bad) EXPECT_FALSE(UrlPattern::parse(pattern)) << pattern;
}

// The URL Standard's http and https examples and the host tricks of web_url_examples.mjs, with
// the serialisations Node's URL gave them.
TEST(WebUrl, ReadsEveryExampleAsTheUrlStandardDoes) {
  for (const auto& example : yeru::testing::web_url_examples) {
    const std::string shown = std::string(example.input) + (example.base ? std::string(" against ") + example.base : "");
    SCOPED_TRACE(shown);
    Result<WebUrl> url = Error{"no base"};
    if (example.base == nullptr) {
      url = parse_web_url(example.input);
    } else {
      const auto base = parse_web_url(example.base);
      ASSERT_TRUE(base) << example.base;
      url = parse_web_url(example.input, *base);
    }
    if (example.serialised == nullptr) {
      EXPECT_FALSE(url) << shown << " -> " << (url ? url->serialize() : "");
      continue;
    }
    if (!url) {
      ADD_FAILURE() << shown << ": " << url.error();
      continue;
    }
    EXPECT_EQ(url->serialize(), example.serialised) << shown;
    // Our serialisation reads back as itself: what the client is given is what was judged.
    const auto again = parse_web_url(url->serialize());
    ASSERT_TRUE(again) << url->serialize();
    EXPECT_EQ(again->serialize(), url->serialize());
  }
}

TEST(WebUrl, HostsOutsideAsciiAreMappedAsDomainToAsciiDoes) {
  const std::pair<const char*, const char*> cases[] = {
      {"b\xc3\xbc" "cher.example", "xn--bcher-kva.example"},
      {"fa\xc3\x9f.example", "xn--fa-hia.example"},  // nontransitional: "ß" stays
      {"%e2%98%83", "xn--n3h"},                                 // percent-encoded UTF-8
      {"www.foo\xe3\x80\x82" "bar.com", "www.foo.bar.com"},  // ideographic full stop
      {"\xef\xbc\xa7\xef\xbd\x8f.com", "go.com"},         // fullwidth letters
      {"\xe4\xbd\xa0\xe5\xa5\xbd\xe4\xbd\xa0\xe5\xa5\xbd", "xn--6qqa088eba"},
      {"XN--BCHER-KVA.example", "xn--bcher-kva.example"},
      {"-x-.example", "-x-.example"},                           // hyphens are not checked
      {"ab--cd.example", "ab--cd.example"},
      {"a..b", "a..b"},                                         // nor label lengths
      {"a_b.example", "a_b.example"},                           // nor the STD3 rules
      // the IPv4 parser runs on the mapped text
      {"\xef\xbc\x90\xef\xbc\xb8\xef\xbd\x83\xef\xbc\x90\xef\xbc\x8e\xef\xbc\x90\xef\xbc\x92\xef"
       "\xbc\x95\xef\xbc\x90\xef\xbc\x8e\xef\xbc\x90\xef\xbc\x91",
       "192.168.0.1"},
      {"169\xe3\x80\x82" "254\xef\xbc\x8e" "169\xef\xbd\xa1" "254", "169.254.169.254"},
  };
  for (const auto& [host, serialized] : cases) {
    auto parsed = parse_web_host(host);
    ASSERT_TRUE(parsed) << host << ": " << parsed.error();
    EXPECT_EQ(*parsed, serialized) << host;
  }
}

// A host longer than any real one (a DNS name has at most 253 bytes; 1 KiB leaves room for
// text outside ASCII and for percent-encoding) and a URL over 64 KiB are refused before the
// host is mapped: the mapping's cost grows faster than the length.
TEST(WebUrl, RefusesHostsAndUrlsPastTheirBounds) {
  std::string right_to_left;  // "א." labels
  while (right_to_left.size() < 1000) right_to_left += "\xd7\x90.";
  std::string megabyte_of_labels;
  while (megabyte_of_labels.size() < 1'000'000) megabyte_of_labels += "\xd7\x90.";
  std::string percent_encoded_host;
  while (percent_encoded_host.size() <= 1024) percent_encoded_host += "%41";
  const std::string host_at_bound = std::string(1020, 'a') + ".com";
  const std::string at_url_bound = "https://h.test/" + std::string(64 * 1024 - 15, 'p');
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      // at the bounds: read
      {"https://" + host_at_bound + "/", std::nullopt},
      {at_url_bound, std::nullopt},
      {"https://" + right_to_left + "/", std::nullopt},
      // past them: refused with the reason
      {"https://" + host_at_bound + "a/", "host too long"},
      {"https://" + right_to_left + right_to_left + "/", "host too long"},
      {"https://" + percent_encoded_host + "/", "host too long"},  // 342 bytes once decoded
      {at_url_bound + "p", "URL too long"},
      {"https://" + megabyte_of_labels + "/", "URL too long"},
  };
  const auto outcome = [](const Result<WebUrl>& url) -> std::optional<std::string> {
    if (url) return std::nullopt;
    return url.error();
  };
  for (const auto& [input, error] : cases) {
    EXPECT_EQ(outcome(parse_web_url(input)), error) << input.substr(0, 40) << "... (" << input.size() << " bytes)";
  }
  // A Location resolved against a base is bounded the same way.
  const auto base = parse_web_url("https://h.test/");
  ASSERT_TRUE(base);
  EXPECT_EQ(outcome(parse_web_url("//" + host_at_bound + "a/", *base)), "host too long");
  EXPECT_EQ(outcome(parse_web_url("/" + std::string(64 * 1024, 'p'), *base)), "URL too long");
}

// A WebUrl comes from the parser and from nowhere else: no text becomes one by assignment, by
// aggregate initialisation or by a default value filled in afterwards.
TEST(WebUrl, IsMadeOnlyByTheParser) {
  EXPECT_FALSE(std::is_default_constructible_v<WebUrl>);
  EXPECT_FALSE(std::is_aggregate_v<WebUrl>);
  EXPECT_FALSE((std::is_constructible_v<WebUrl, std::string>));
  EXPECT_FALSE((std::is_constructible_v<WebUrl, const char*>));
  EXPECT_TRUE(std::is_copy_constructible_v<WebUrl>);
}

TEST(WebUrl, SchemeIsReadBeforeTheRest) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"HTTPS://h.com/", "https"},
      {"  \tftp://files.test/x", "ftp"},
      {"data:image/png;base64,AA", "data"},
      {"web+app:x", "web+app"},
      {"ht\ntp://h.com/", "http"},  // tabs and newlines are dropped first
      {"h.com/x", std::nullopt},
      {"1http://h.com/", std::nullopt},
      {"://h.com/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [input, scheme] : cases) EXPECT_EQ(url_scheme(input), scheme) << input;
}

}  // namespace
}  // namespace yeru::config
