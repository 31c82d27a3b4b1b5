// The hand-over message: what a start writes and what the first reads back of it, strictly,
// building only the arguments, the folder and the token.

#include "framework/launch_message.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace yeru::framework {
namespace {

// Arguments of every length class come back whole, in order: empty, with NUL bytes, and past
// the one-byte and two-byte length prefixes.
TEST(LaunchMessage, ArgumentsOfAnyLengthComeBackWhole) {
  LaunchMessage message{{"yeru", "", std::string("a\0b", 3), std::string(127, 'x'), std::string(128, 'y'),
                         std::string(20000, 'z'), "ünïcode.md"},
                        "/home/a",
                        "token"};
  const auto read = read_launch_message(encode_launch_message(message));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, message);
  EXPECT_EQ(read->args.size(), 7u);
  EXPECT_EQ(read->args.front(), "yeru");
  EXPECT_EQ(read->args.back(), "ünïcode.md");
  std::vector<std::string> walked(read->args.begin(), read->args.end());
  EXPECT_EQ(walked[3], std::string(127, 'x'));
  EXPECT_EQ(walked[5], std::string(20000, 'z'));
}

TEST(LaunchMessage, IsReadStrictlyAndOnlyInItsOwnShape) {
  const std::string unreadable = "the launch message is not readable";
  const struct {
    const char* what;
    std::string text;
    std::string result;  // "ok <args>|<cwd>|<token>" or the refusal
  } cases[] = {
      {"the plain form", R"({"args": ["yeru", "a.md"], "cwd": "/x"})", "ok yeru a.md|/x|"},
      {"with a token", R"({"cwd": "/x", "activationToken": "t", "args": []})", "ok |/x|t"},
      // members the hand-over does not use are checked, not kept
      {"other members", R"({"x": [[], {"a": {}}], "args": ["yeru"], "y": 1.5, "cwd": "/"})", "ok yeru|/|"},
      {"a token that is no text is ignored", R"({"args": [], "cwd": "/", "activationToken": 5})", "ok |/|"},
      // the shape
      {"no object", R"(["yeru"])", unreadable},
      {"no arguments", R"({"cwd": "/"})", unreadable},
      {"no folder", R"({"args": []})", unreadable},
      {"an argument that is no text", R"({"args": ["yeru", 5], "cwd": "/"})", unreadable},
      {"a list inside the arguments", R"({"args": [["a"]], "cwd": "/"})", unreadable},
      {"arguments that are no list", R"({"args": "yeru", "cwd": "/"})", unreadable},
      {"a folder that is no text", R"({"args": [], "cwd": ["/"]})", unreadable},
      // the strict rules, in members the hand-over uses and in those it does not
      {"a member twice", R"({"args": [], "cwd": "/", "cwd": "/y"})", unreadable + ": duplicate key `cwd`"},
      {"a key twice deep inside", R"({"args": [], "cwd": "/", "x": [{"k": 1, "k": 2}]})",
       unreadable + ": duplicate key `k`"},
      {"keys that only look alike", R"({"args": [], "cwd": "/", "x": {"k": 1, "K": 2, "k ": 3}})", "ok |/|"},
      {"nested too deeply", R"({"args": [], "cwd": "/", "x": )" + std::string(200, '[') + std::string(200, ']') + "}",
       unreadable + ": the document is nested too deeply"},
      {"bytes that are not UTF-8", "{\"args\": [], \"cwd\": \"/\", \"x\": \"\xFF\"}", unreadable + ": "},
      {"something after the document", R"({"args": [], "cwd": "/"} {})", unreadable + ": "},
  };
  for (const auto& c : cases) {
    const auto read = read_launch_message(c.text);
    std::string result;
    if (read) {
      result = "ok ";
      for (const auto arg : read->args) result += (result == "ok " ? "" : " ") + std::string(arg);
      result += "|" + read->cwd + "|" + read->activation_token;
      EXPECT_EQ(result, c.result) << c.what;
    } else if (c.result.ends_with(": ")) {
      // the parser's own words follow
      EXPECT_TRUE(read.error().starts_with(c.result)) << c.what << ": " << read.error();
      EXPECT_GT(read.error().size(), c.result.size()) << c.what;
    } else {
      EXPECT_EQ(read.error(), c.result) << c.what;
    }
  }
}

// An object of many keys is checked for a key given twice, however far apart the two are.
TEST(LaunchMessage, AKeyRepeatedAmongAHundredThousandIsFound) {
  std::string text = R"({"args": [], "cwd": "/", "x": {)";
  for (int i = 0; i < 100000; ++i) text += "\"k" + std::to_string(i) + "\": {},";
  const std::string whole = text + R"("last": 1}})";
  EXPECT_TRUE(read_launch_message(whole));
  const auto repeated = read_launch_message(text + R"("k3": 1}})");
  ASSERT_FALSE(repeated);
  EXPECT_EQ(repeated.error(), "the launch message is not readable: duplicate key `k3`");
}

}  // namespace
}  // namespace yeru::framework
