#include "config/build_settings.hpp"
#include "config/command_authority.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace yeru::config {
namespace {

std::string web() { return std::string(build_settings().web_domain); }
std::string account() { return std::string(build_settings().account_host); }

class UrlScopes : public ::testing::Test {
 protected:
  void SetUp() override {
    auto authority = CommandAuthority::create();
    ASSERT_TRUE(authority) << authority.error();
    m_authority.emplace(std::move(*authority));
    m_open_url = m_authority->check_command_access("plugin:opener|open_url", "main");
    m_fetch = m_authority->check_command_access("plugin:http|fetch", "main");
    ASSERT_EQ(m_open_url.size(), 1u);
    ASSERT_EQ(m_fetch.size(), 2u);
  }

  Status open(std::string_view url, std::optional<std::string_view> app = std::nullopt) const {
    return m_authority->check_open_url(m_open_url, url, app);
  }
  Result<std::string> fetch(std::string_view url) const { return m_authority->check_fetch_url(m_fetch, url); }

  std::optional<CommandAuthority> m_authority;
  std::vector<CommandGrant> m_open_url;
  std::vector<CommandGrant> m_fetch;
};

TEST_F(UrlScopes, ElevenScopesWithTheirEntriesInOrder) {
  const auto& table = m_authority->url_scopes();
  ASSERT_EQ(table.size(), 11u);
  std::vector<std::string> opener;
  for (const auto& entry : table.at(1).allow) opener.push_back(entry.url);
  EXPECT_EQ(opener, (std::vector<std::string>{"https://*", "http://*", "mailto:*", "tel:*", "file://*", "file:///*",
                                              "obsidian://*", "zotero://*", "logseq://*", "notion://*", "craft://*",
                                              "bear://*", "things://*", "todoist://*", "vscode://*", "cursor://*"}));
  const auto first = http_scope_urls();
  ASSERT_EQ(first.size(), 13u);
  EXPECT_EQ(first[0], "https://api." + web() + "/*");
  EXPECT_EQ(first[1], "https://" + web() + "/*");
  EXPECT_EQ(first[11], "https://cdn." + account() + "/*");
  EXPECT_EQ(first[12], "http://127.0.0.1:36677/*");
  for (std::uint64_t id = 1; id <= 11; ++id) {
    const auto& scope = table.at(id);
    EXPECT_EQ(scope.id, id);
    EXPECT_TRUE(scope.deny.empty());
    if (id == 1) continue;
    ASSERT_EQ(scope.allow.size(), 13u);
    for (std::size_t i = 0; i < 13; ++i) {
      // Scopes 7 to 11 start with entries 11 to 13, then 1 to 10.
      const std::size_t source = id <= 6 ? i : (i < 3 ? i + 10 : i - 3);
      EXPECT_EQ(scope.allow[i].url, first[source]) << "scope " << id << " entry " << i;
    }
  }
}

TEST_F(UrlScopes, OpenerMatchesTheWholeTextAsPassed) {
  const std::pair<const char*, bool> cases[] = {
      {"https://example.com/a/b?c=d#e", true},
      {"http://example.com", true},
      {"HTTPS://example.com", false},  // case-sensitive
      {"file:///C:/Users/me/notes/a.md", true},
      {"file://server/share/a.md", true},
      {"mailto:someone@example.com", true},
      {"tel:+123456", true},
      {"obsidian://open?vault=notes", true},
      {"zotero://select/items/1", true},
      {"cursor://file/a.md", true},
      {"ftp://example.com/file", false},
      {"data:text/html,<p>", false},
      {"javascript:alert(1)", false},
      {"ssh://host", false},
      {" https://example.com", false},  // no trimming: the text is matched as passed
  };
  for (const auto& [url, allowed] : cases) {
    const auto status = open(url);
    EXPECT_EQ(status.ok(), allowed) << url;
    if (!allowed && !status.ok()) {
      EXPECT_EQ(status.error(), "Not allowed to open url " + std::string(url));
    }
  }
}

TEST_F(UrlScopes, OpenerRefusesEveryCallThatNamesAnApplication) {
  const auto status = open("https://example.com", "firefox");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "Not allowed to open url https://example.com with firefox");
}

TEST_F(UrlScopes, FetchTestsTheParsedUrlAndAnswersItsSerialisedForm) {
  struct Case {
    std::string url;
    std::string serialized;  // empty: refused
  };
  const Case admitted[] = {
      {"https://" + web(), "https://" + web() + "/"},
      {"https://api." + web() + "/v1/items?limit=5#top", "https://api." + web() + "/v1/items?limit=5#top"},
      {"https://api." + web() + ":443/x", "https://api." + web() + "/x"},
      {"HTTPS://APP." + web() + "/Path", "https://app." + web() + "/Path"},
      {"https://gh." + web() + "/a/./b/../c", "https://gh." + web() + "/a/c"},
      {"https:cdn." + account() + "/lib.js", "https://cdn." + account() + "/lib.js"},
      {"https://api%2E" + web() + "/", "https://api." + web() + "/"},
      // user name and password are wildcards of the patterns
      {"https://user:secret@" + web() + "/", "https://user:secret@" + web() + "/"},
      {"https://" + std::string(build_settings().raw_content_host) + "/o/r/main/x.json",
       "https://" + std::string(build_settings().raw_content_host) + "/o/r/main/x.json"},
      // the local service, with numeric host forms normalised first
      {"http://127.0.0.1:36677/any/path?x", "http://127.0.0.1:36677/any/path?x"},
      {"http://2130706433:36677/", "http://127.0.0.1:36677/"},
      {"http://0x7f.1:36677/", "http://127.0.0.1:36677/"},
      {"http://0177.0.0.01:36677/", "http://127.0.0.1:36677/"},
      {"http://127.0.0.1.:36677/", "http://127.0.0.1:36677/"},
  };
  for (const auto& c : admitted) {
    auto result = fetch(c.url);
    ASSERT_TRUE(result) << c.url << ": " << result.error();
    EXPECT_EQ(*result, c.serialized) << c.url;
  }
  const Case refused[] = {
      {"https://api." + web() + ":8443/", "https://api." + web() + ":8443/"},
      {"https://www." + web() + "/", "https://www." + web() + "/"},
      {"http://api." + web() + "/", "http://api." + web() + "/"},
      {"https://api." + web() + ".evil.example/", "https://api." + web() + ".evil.example/"},
      {"https://evil.example/https://api." + web() + "/", "https://evil.example/https://api." + web() + "/"},
      {"https://api." + web() + "@evil.example/", "https://api." + web() + "@evil.example/"},
      {"https://evil.example\\@api." + web() + "/", "https://evil.example/@api." + web() + "/"},
      {"http://127.0.0.1:36678/", "http://127.0.0.1:36678/"},
      {"https://127.0.0.1:36677/", "https://127.0.0.1:36677/"},
      {"http://localhost:36677/", "http://localhost:36677/"},
      {"http://127.0.0.1/", "http://127.0.0.1/"},
  };
  for (const auto& c : refused) {
    auto result = fetch(c.url);
    ASSERT_FALSE(result) << c.url;
    EXPECT_EQ(result.error(), "url not allowed on the configured scope: " + c.serialized) << c.url;
  }
}

TEST_F(UrlScopes, FetchRefusesWhatDoesNotParseAsAWebUrl) {
  const std::pair<const char*, const char*> cases[] = {
      {"ftp://example.com/", "invalid URL: unsupported scheme ftp"},
      {"/relative/path", "invalid URL: relative URL without a base"},
      {"https://", "invalid URL: empty host"},
      {"http://127.0.0.1:99999/", "invalid URL: invalid port number"},
  };
  for (const auto& [url, error] : cases) {
    auto result = fetch(url);
    ASSERT_FALSE(result) << url;
    EXPECT_EQ(result.error(), error) << url;
  }
}

// The scopes are parsed on first use and shared afterwards; calls from many threads at once
// all get the same answers.
TEST_F(UrlScopes, ConcurrentChecksShareTheParsedScopes) {
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        if (!fetch("https://api." + web() + "/x")) ++wrong;
        if (fetch("https://other.example/")) ++wrong;
        if (!open("mailto:a@b.c")) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace yeru::config
