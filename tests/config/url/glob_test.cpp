#include "config/url/glob.hpp"

#include <gtest/gtest.h>

namespace yeru::config {
namespace {

TEST(Glob, MatchesTheWholeTextCaseSensitively) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  const Case cases[] = {
      // "*" takes any run, "/" and ":" included, and the empty run
      {"https://*", "https://example.com/a/b?c#d", true},
      {"https://*", "https://", true},
      {"a*b*c", "a//b::c", true},
      {"a*b", "a", false},
      // whole text only
      {"https://*", "xhttps://a", false},
      {"tel:*", "tel", false},
      // case matters
      {"https://*", "HTTPS://a", false},
      // "?" is exactly one character, a UTF-8 character counting as one
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"a?c", "a\xc3\xa9" "c", true},
      // bracket expressions, ranges and negation; "]" first is a member
      {"[ab]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"[!a-c]x", "dx", true},
      {"[^a-c]x", "ax", false},
      {"[]]", "]", true},
      {"[*]", "*", true},
      {"[*]", "a", false},
      // backtracking over several stars
      {"*a*a*a", "aaaa", true},
      {"*ab*ab", "abababx", false},
  };
  for (const auto& c : cases) {
    auto glob = Glob::compile(c.pattern);
    ASSERT_TRUE(glob) << c.pattern;
    EXPECT_EQ(glob->matches(c.text), c.match) << c.pattern << " vs " << c.text;
  }
}

TEST(Glob, UnclosedBracketDoesNotCompile) {
  EXPECT_FALSE(Glob::compile("[abc"));
  EXPECT_FALSE(Glob::compile("a[!"));
  EXPECT_TRUE(Glob::compile("main"));
  EXPECT_TRUE(Glob::compile("capture"));
}

}  // namespace
}  // namespace yeru::config
