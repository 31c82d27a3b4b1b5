#include "plugin_http/url_rules.hpp"

#include "plugin_http/image_host.hpp"
#include "plugin_http/plugin_net.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

namespace yeru::plugin_http {
namespace {

struct PatternCase {
  const char* pattern;
  const char* url;
  bool matches;
};

TEST(UrlPatternTest, MatchesAsTheTextSaysWithoutCrossingTheAuthority) {
  const PatternCase cases[] = {
      // no "*": the whole text, byte for byte
      {"https://api.test/v1", "https://api.test/v1", true},
      {"https://api.test/v1", "https://api.test/v1/", false},
      {"https://api.test/v1", "https://API.test/v1", false},
      // "*" alone, or only "*"s: everything
      {"*", "https://anything.test/at/all?x#y", true},
      {"**", "ftp://x", true},
      // a scheme, a host, a slash and "*": every URL beginning so
      {"https://api.test/*", "https://api.test/", true},
      {"https://api.test/*", "https://api.test/a/b?c=d#e", true},
      {"https://api.test/*", "http://api.test/a", false},
      {"https://api.test/*", "https://api.test.evil.test/a", false},
      {"https://api.test/*", "https://api.test:8443/a", false},
      // "*" in the path or query spans "/"
      {"https://api.test/v1/*/items", "https://api.test/v1/a/b/items", true},
      {"https://api.test/v1/*/items", "https://api.test/v1/a/b/item", false},
      {"https://api.test/*?key=*", "https://api.test/x?key=1", true},
      // the last segment is looked for only after the earlier ones: segments never overlap
      {"https://api.test/ab*ba", "https://api.test/aba", false},
      {"https://api.test/ab*ba", "https://api.test/abba", true},
      // a "*" in the host stays inside the authority
      {"https://*.example.com/*", "https://a.example.com/x", true},
      {"https://*.example.com/*", "https://a.b.example.com/", true},
      {"https://*.example.com/*", "https://evil.test/.example.com/", false},
      {"https://*.example.com/*", "https://evil.test?.example.com/", false},
      {"https://*.example.com/*", "https://evil.test#.example.com/", false},
      {"https://*.example.com/*", "https://evil.test\\.example.com/", false},
      {"https://*.example.com/*", "https://a.example.com@evil.test/", false},
      {"https://*.example.com/*", "https://evil.test@a.example.com/", false},
      {"https://*.example.com/*", "https:///evil.test/.example.com/", false},
      {"https://*.example.com/*", "https://\\evil.test/.example.com/", false},
      {"https://*.example.com/*", "https://evil.test\t.example.com/", false},
      {"https://*.example.com/*", "https://a.example.com:8443/", false},
      {"https://*.example.com:*/*", "https://a.example.com:8443/", true},
      // a "*" ending the authority of a pattern without a path leaves the rest open
      {"https://*", "https://any.test/path?q", true},
      {"https://*", "http://any.test/", false},
      {"https://*", "https://user@any.test/", false},
      // a "*" in the scheme stays in the scheme
      {"*://api.test/*", "http://api.test/x", true},
      {"*://api.test/*", "javascript:x//://api.test/x", false},
      // a "*" but no "://": nothing
      {"*api.test*", "https://api.test/", false},
      // user information only where the pattern writes it
      {"https://me@api.test/*", "https://me@api.test/x", true},
      {"https://*@api.test/*", "https://me@api.test/x", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(url_pattern_matches(c.pattern, c.url), c.matches) << c.pattern << " against " << c.url;
  }
}

TEST(UrlPartsTest, AuthorityAndHostAsTheRulesUseThem) {
  struct Case {
    const char* url;
    const char* authority;
    const char* host;
  };
  const Case cases[] = {
      {"https://api.test/x", "api.test", "api.test"},
      {"https://User:Pw@API.Test.:8443/x", "User:Pw@API.Test.:8443", "api.test"},
      {"http://[FE80::1]:8080/", "[FE80::1]:8080", "fe80::1"},
      {"http://0x7f.1/", "0x7f.1", "127.0.0.1"},
      {"http://name@127.0.0.1/", "name@127.0.0.1", "127.0.0.1"},
      {"https://a.test", "a.test", "a.test"},
      // texts the URL parser refuses: taken from the authority
      {"ftp://Files.Test:21/x", "Files.Test:21", "files.test"},
      {"ftp://[::1]:21/", "[::1]:21", "::1"},
      {"no-scheme/x", "no-scheme", "no-scheme"},
      {"a://b://c/d", "b", "b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(url_authority(c.url), c.authority) << c.url;
    EXPECT_EQ(url_host(c.url), c.host) << c.url;
  }
}

TEST(PublicHostTest, NamesCountAsPublicUnlessLocalAndAddressesByTheOneList) {
  const std::vector<std::string> not_public = {
      "localhost", "a.localhost", "printer.local", "db.internal", "", "0.0.0.0", "10.1.2.3", "127.0.0.1",
      "169.254.1.1", "172.16.0.1", "192.168.1.1", "100.64.1.1", "198.18.0.1", "240.0.0.1", "::", "::1",
      "fc00::1", "fe80::1", "::ffff:10.0.0.1", "64:ff9b::a00:1"};
  for (const auto& host : not_public) EXPECT_FALSE(is_public_host(host)) << host;
  for (const char* host : {"api.test", "example.com", "8.8.8.8", "2606:4700::1111", "localhost.example"}) {
    EXPECT_TRUE(is_public_host(host)) << host;
  }
  for (const char* host : {"169.254.169.254", "fd00:ec2::254", "::ffff:a9fe:a9fe", "::ffff:169.254.169.254"}) {
    EXPECT_TRUE(is_metadata_host(host)) << host;
  }
  for (const char* host : {"169.254.169.253", "metadata.test", "fd00:ec2::253"}) EXPECT_FALSE(is_metadata_host(host)) << host;
}

TEST(ImageHostTest, BlocksLocalInternalAndNonPublicHosts) {
  for (const char* host : {"LOCALHOST.", "a.localhost", "nas.local", "metadata", "metadata.google.internal",
                           "METADATA.google.internal.", "127.0.0.1", "10.0.0.5", "100.64.1.1", "[::1]", "::1",
                           "192.0.2.1", "224.0.0.1", "255.255.255.255", "0.0.0.0", "[::ffff:127.0.0.1]", ""}) {
    EXPECT_TRUE(blocked_image_host(host)) << host;
  }
  for (const char* host : {"img.test", "example.com", "8.8.8.8", "[2606:4700::1111]", "local.example"}) {
    EXPECT_FALSE(blocked_image_host(host)) << host;
  }
}

// The rules in their order, on a policy table of their own.
class PermissionTest : public ::testing::Test {
 protected:
  std::string judge(const char* plugin, const char* method, bool has_body, const char* url) {
    const auto decided =
        check_permission(table, RequestFacts{plugin, method, has_body}, PluginUrl::read(url), {"account.test", "acct2.test"});
    if (!decided) return decided.error();
    return *decided == net::AddressPolicy::public_only ? "public only" : "not metadata";
  }
  void set(const char* plugin, std::vector<std::string> declared, std::vector<std::string> granted) {
    table.with_policies([&](auto& policies) { policies[plugin] = NetPolicy{std::move(declared), std::move(granted)}; });
  }
  PolicyTable table;
};

TEST_F(PermissionTest, RulesDecideInOrder) {
  set("reader", {"https://api.test/*", "http://localhost:8080/*", "http://10.1.2.3/*", "http://[fe80::1]/*",
                 "https://*.account.test/*", "https://acct2.test/*"},
      {});
  set("granted", {"*"}, {"http://localhost:8080/*", "http://10.1.2.3/*", "http://[fe80::1]/*", "https://api.test/*"});
  set("everything", {"*"}, {"*"});
  set("everything-declared", {"*"}, {});
  set("empty", {}, {});
  set("idn", {"https://xn--bcher-kva.test:*"}, {"https://xn--bcher-kva.test:*"});
  set("range", {"*"}, {"http://127.0.1.*", "http://127.1.1.*", "http://192.168.1.*"});
  struct Case {
    const char* plugin;
    const char* method;
    bool has_body;
    const char* url;
    const char* expected;
  };
  const Case cases[] = {
      // 1: no policy
      {"stranger", "GET", false, "https://api.test/x", "插件未登记网络策略"},
      // 2: nothing declared matches (an empty declaration included)
      {"empty", "GET", false, "https://api.test/x", "插件没有声明访问 api.test 的权限"},
      {"reader", "GET", false, "https://other.test/x", "插件没有声明访问 other.test 的权限"},
      // 3: metadata, whatever was granted, in any spelling
      {"everything", "GET", false, "http://169.254.169.254/latest", "拒绝访问云元数据地址 169.254.169.254"},
      {"everything", "GET", false, "http://[fd00:ec2::254]/", "拒绝访问云元数据地址 [fd00:ec2::254]"},
      {"everything", "GET", false, "http://0xA9FEA9FE/", "拒绝访问云元数据地址 0xA9FEA9FE"},
      {"everything", "GET", false, "http://[::ffff:169.254.169.254]/", "拒绝访问云元数据地址 [::ffff:169.254.169.254]"},
      {"everything", "GET", false, "http://[64:ff9b::a9fe:a9fe]/", "拒绝访问云元数据地址 [64:ff9b::a9fe:a9fe]"},
      {"everything", "GET", false, "http://[64:ff9b::169.254.169.254]/",
       "拒绝访问云元数据地址 [64:ff9b::169.254.169.254]"},
      {"everything", "GET", false, "http://[2002:a9fe:a9fe::]/", "拒绝访问云元数据地址 [2002:a9fe:a9fe::]"},
      // ... and in every other IPv6 form that carries it: local-use NAT64 (/96 and /48
      // layouts), SIIT, Teredo (the client address inverted)
      {"everything", "GET", false, "http://[64:ff9b:1::a9fe:a9fe]/latest/meta-data/",
       "拒绝访问云元数据地址 [64:ff9b:1::a9fe:a9fe]"},
      {"everything", "GET", false, "http://[64:ff9b:1:a9fe:a9:fe00::]/", "拒绝访问云元数据地址 [64:ff9b:1:a9fe:a9:fe00::]"},
      {"everything", "GET", false, "http://[::ffff:0:a9fe:a9fe]/", "拒绝访问云元数据地址 [::ffff:0:a9fe:a9fe]"},
      {"everything", "GET", false, "http://[2001:0:4136:e378:8000:63bf:5601:5601]/",
       "拒绝访问云元数据地址 [2001:0:4136:e378:8000:63bf:5601:5601]"},
      {"everything", "GET", false, "http://169\xe3\x80\x82" "254\xef\xbc\x8e" "169\xef\xbd\xa1" "254/",
       "拒绝访问云元数据地址 169\xe3\x80\x82" "254\xef\xbc\x8e" "169\xef\xbd\xa1" "254"},
      // 4: granted; the host may then be reached at any address but a metadata one, a name
      // that counts as public (a LAN host's) too
      {"granted", "GET", false, "http://localhost:8080/x", "not metadata"},
      {"granted", "POST", true, "http://10.1.2.3/x", "not metadata"},
      {"granted", "GET", false, "http://[fe80::1]/", "not metadata"},
      {"granted", "DELETE", false, "https://api.test/x", "not metadata"},
      {"granted", "GET", false, "https://api.test/x", "not metadata"},
      // 5: the account service's domains and names below them
      {"reader", "POST", true, "https://id.account.test/token", "public only"},
      {"reader", "PUT", true, "https://acct2.test/x", "public only"},
      // 6: body-less GET and HEAD to a public host
      {"reader", "GET", false, "https://api.test/x", "public only"},
      {"reader", "HEAD", false, "https://api.test/x", "public only"},
      // 7: everything else
      {"reader", "POST", false, "https://api.test/x", "用户未授权插件访问 api.test"},
      {"reader", "GET", true, "https://api.test/x", "用户未授权插件访问 api.test"},
      {"reader", "GET", false, "http://localhost:8080/x", "用户未授权插件访问 localhost:8080"},
      {"reader", "GET", false, "http://10.1.2.3/x", "用户未授权插件访问 10.1.2.3"},
      {"reader", "GET", false, "http://[fe80::1]/", "用户未授权插件访问 [fe80::1]"},
      // SIIT forms of loopback and private addresses are not public
      {"everything-declared", "GET", false, "http://[::ffff:0:7f00:1]/", "用户未授权插件访问 [::ffff:0:7f00:1]"},
      {"everything-declared", "GET", false, "http://[::ffff:0:a00:1]/", "用户未授权插件访问 [::ffff:0:a00:1]"},
      // a grant judges the host that was parsed: a trailing dot (or what maps to nothing
      // after it) makes the text another address than the one it reads as
      {"range", "GET", false, "http://127.0.1.:8080/x", "用户未授权插件访问 127.0.1.:8080"},
      {"range", "GET", false, "http://127.0.1.\xc2\xad:8080/x", "用户未授权插件访问 127.0.1.\xc2\xad:8080"},
      {"range", "GET", false, "http://127.0.1.\xef\xb8\x8f:8080/x", "用户未授权插件访问 127.0.1.\xef\xb8\x8f:8080"},
      {"range", "GET", false, "http://127.1.1.:8080/x", "用户未授权插件访问 127.1.1.:8080"},
      {"range", "GET", false, "http://192.168.1./", "用户未授权插件访问 192.168.1."},
      // the address the grant names is still granted, in canonical form or not
      {"range", "GET", false, "http://127.0.1.5:8080/x", "not metadata"},
      {"range", "GET", false, "http://192.168.1.20/", "not metadata"},
      {"range", "GET", false, "http://192.168.1.20/a/../b c", "not metadata"},
      {"range", "POST", true, "http://127.0.1.5:08080/x", "not metadata"},
      // a host outside ASCII is judged by the name it is sent as: a grant of that name covers it
      {"idn", "POST", true, "https://b\xc3\xbc" "cher.test:8443/x", "not metadata"},
      {"idn", "POST", true, "https://B\xc3\x9c" "CHER.test:8443/x", "not metadata"},
      {"idn", "POST", true, "https://xn--bcher-kva.test:8443/x", "not metadata"},
      {"idn", "POST", true, "https://b\xc3\xbc" "cher.test.evil:8443/x", "插件没有声明访问 b\xc3\xbc" "cher.test.evil:8443 的权限"},
      {"idn", "POST", true, "https://xn--a.test:8443/x", "插件没有声明访问 xn--a.test:8443 的权限"},
      // user information does not hide the real host
      {"everything", "GET", false, "http://name@127.0.0.1/", "not metadata"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(judge(c.plugin, c.method, c.has_body, c.url), c.expected) << c.plugin << " " << c.method << " " << c.url;
  }
  set("everything", {"*"}, {});
  EXPECT_EQ(judge("everything", "GET", false, "http://name@127.0.0.1/"), "用户未授权插件访问 name@127.0.0.1");
}

}  // namespace
}  // namespace yeru::plugin_http
