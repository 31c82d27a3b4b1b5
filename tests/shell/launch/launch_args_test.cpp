#include "shell/launch/deep_link_url.hpp"
#include "shell/launch/launch_args.hpp"

#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace yeru::shell {
namespace {

using Args = std::vector<std::string>;
using yeru::testing::TempFolder;

struct GotoCase {
  Args args;  // after the program path; "{vault}" stands for an existing folder
  std::optional<std::string> link;
};

TEST(ParseGotoArgs, FollowsEveryRuleOfTheCommandLine) {
  TempFolder folder;
  const std::string vault = folder.make_dir("vault");
  const auto with_vault = [&](std::string text) {
    for (auto at = text.find("{vault}"); at != std::string::npos; at = text.find("{vault}")) text.replace(at, 7, vault);
    return text;
  };
  const GotoCase cases[] = {
      // no mark, or a mark with nothing positional
      {{"notes/a.md:12"}, std::nullopt},
      {{"--goto"}, std::nullopt},
      {{"--goto", "--flag", "-x"}, std::nullopt},
      // the mark anywhere, in either spelling
      {{"-g", "notes/a.md:12"}, "yeru://open?path=notes/a.md&line=12"},
      {{"notes/a.md:12", "--goto"}, "yeru://open?path=notes/a.md&line=12"},
      {{"--GOTO", "a.md"}, std::nullopt},
      // positions: only trailing unsigned 32-bit numbers count
      {{"-g", "a.md:3:7"}, "yeru://open?path=a.md&line=3&ch=7"},
      {{"-g", "10:5"}, "yeru://open?path=10&line=5"},
      {{"-g", "a.md:x"}, "yeru://open?path=a.md:x"},
      {{"-g", "a.md:"}, "yeru://open?path=a.md:"},
      {{"-g", "a.md:10:x"}, "yeru://open?path=a.md:10:x"},
      {{"-g", "a.md:-1"}, "yeru://open?path=a.md:-1"},
      {{"-g", "a.md:4294967296"}, "yeru://open?path=a.md:4294967296"},
      {{"-g", "a.md:4294967295"}, "yeru://open?path=a.md&line=4294967295"},
      {{"-g", "a.md:x:10"}, "yeru://open?path=a.md:x&line=10"},
      {{"-g", "a.md:+5"}, "yeru://open?path=a.md&line=5"},
      {{"-g", "a.md:0"}, "yeru://open?path=a.md&line=0"},
      {{"-g", "a.md:007"}, "yeru://open?path=a.md&line=7"},
      // a missing target still gives a link; an empty argument is positional
      {{"--goto", "missing.md:5"}, "yeru://open?path=missing.md&line=5"},
      {{"--goto", ""}, "yeru://open?path="},
      // the percent-encoding of the path
      {{"-g", "my notes/a#b.md"}, "yeru://open?path=my%20notes/a%23b.md"},
      {{"-g", "\xC3\xA9.md"}, "yeru://open?path=%C3%A9.md"},
      // a vault: the first of two or more positionals when it is an existing folder
      {{"--goto", "{vault}", "{vault}/a.md:3:7"},
       "yeru://open?path=" + with_vault("{vault}/a.md") + "&vault=" + with_vault("{vault}") + "&line=3&ch=7"},
      {{"--goto", "{vault}", "sub/b.md"}, "yeru://open?path=" + with_vault("{vault}/sub/b.md") + "&vault=" + with_vault("{vault}")},
      {{"--goto", "{vault}", "ignored", "c.md"}, "yeru://open?path=" + with_vault("{vault}/c.md") + "&vault=" + with_vault("{vault}")},
      {{"--goto", "not-a-folder", "c.md"}, "yeru://open?path=c.md"},
      // a lone existing folder without a position is no goto
      {{"--goto", "{vault}"}, std::nullopt},
      {{"--goto", "{vault}:4"}, "yeru://open?path=" + with_vault("{vault}") + "&line=4"},
  };
  for (const auto& c : cases) {
    Args args{"yeru"};
    for (const auto& arg : c.args) args.push_back(with_vault(arg));
    EXPECT_EQ(parse_goto_args(args), c.link) << ::testing::PrintToString(args);
  }
}

// A second start's command line, read in the folder it was given in (not this process's).
TEST(ParseGotoArgs, ReadsASecondStartsRelativePathsInItsOwnFolder) {
  TempFolder folder;
  const std::string start = folder.make_dir("start");
  const std::string vault = folder.make_dir("start/vault");
  const std::string s = start;
  const GotoCase cases[] = {
      // a relative vault is tested and made absolute there; the target joins the vault
      {{"--goto", "vault", "sub/b.md:3:7"}, "yeru://open?path=" + s + "/vault/sub/b.md&vault=" + s + "/vault&line=3&ch=7"},
      {{"--goto", "../start/vault", "b.md"}, "yeru://open?path=" + s + "/../start/vault/b.md&vault=" + s + "/../start/vault"},
      // an absolute vault, a relative target
      {{"--goto", vault, "sub/b.md"}, "yeru://open?path=" + vault + "/sub/b.md&vault=" + vault},
      // absolute targets stay
      {{"--goto", "vault", "/n/b.md"}, "yeru://open?path=/n/b.md&vault=" + s + "/vault"},
      // no vault: the target joins the start's folder
      {{"-g", "notes/a.md:12"}, "yeru://open?path=" + s + "/notes/a.md&line=12"},
      {{"--goto", "missing", "c.md"}, "yeru://open?path=" + s + "/c.md"},
      {{"--goto", ""}, "yeru://open?path="},
      // a lone folder, relative, is still no goto
      {{"--goto", "vault"}, std::nullopt},
  };
  for (const auto& c : cases) {
    Args args{"yeru"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(parse_goto_args(args, start), c.link) << ::testing::PrintToString(args);
  }
}

TEST(PercentEncodeComponent, KeepsTheSevenMarksAndEncodesEveryOtherByte) {
  EXPECT_EQ(percent_encode_component("AZaz09-./:\\_~"), "AZaz09-./:\\_~");
  EXPECT_EQ(percent_encode_component(" &#%+=?"), "%20%26%23%25%2B%3D%3F");
  EXPECT_EQ(percent_encode_component(std::string("\0\x7f\xff", 3)), "%00%7F%FF");
}

TEST(FindOpenArg, TakesTheFirstExistingNoteOrFolder) {
  TempFolder folder;
  const std::string upper = folder.write("NOTE.MD", "x");
  const std::string mixed = folder.write("x.Markdown", "x");
  const std::string pdf = folder.write("a.pdf", "x");
  const std::string dotfile = folder.write(".md", "x");
  const std::string sub = folder.make_dir("sub");
  const std::string kelvin = folder.write("k.m\xE2\x84\xAA" "d", "x");  // KELVIN SIGN lower-cases to k
  const struct {
    Args args;
    std::optional<std::string> found;
  } cases[] = {
      {{}, std::nullopt},
      {{upper}, upper},
      {{mixed}, mixed},
      {{kelvin}, kelvin},
      {{pdf}, std::nullopt},
      {{dotfile}, std::nullopt},
      {{"--flag", sub}, sub},
      {{folder.text() + "/missing.md"}, std::nullopt},
      {{pdf, upper, sub}, upper},
      {{sub, upper}, sub},
      // a NUL ends the name the system would see; such a path names nothing
      {{upper + std::string("\0x", 2)}, std::nullopt},
      // a name too long for the system is no file
      {{folder.text() + "/" + std::string(5000, 'a') + ".md"}, std::nullopt},
  };
  for (const auto& c : cases) {
    Args args{"yeru"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(find_open_arg(args), c.found) << ::testing::PrintToString(args);
  }
}

TEST(ResolveAgainst, MakesPositionalArgumentsAbsoluteInTheStartsFolder) {
  const Args args{"a.md", "-g", "", "/abs/b.md", "sub/c.md:4"};
  const Args resolved{"/home/u/notes/a.md", "-g", "", "/abs/b.md", "/home/u/notes/sub/c.md:4"};
  for (std::size_t i = 0; i < args.size(); ++i) {
    EXPECT_EQ(resolve_against(args[i], "/home/u/notes"), resolved[i]) << args[i];
    // Without a usable folder nothing changes.
    EXPECT_EQ(resolve_against(args[i], ""), args[i]);
    EXPECT_EQ(resolve_against(args[i], "relative"), args[i]);
  }
}

// A second start's relative arguments are tested where it was started, and answered resolved.
TEST(FindOpenArg, TestsASecondStartsArgumentsInItsOwnFolder) {
  TempFolder folder;
  const std::string note = folder.write("sub/a.md", "x");
  EXPECT_EQ(find_open_arg(Args{"rel/yeru", "-g", "missing.md", "sub/a.md"}, folder.text()), note);
  EXPECT_EQ(find_open_arg(Args{"rel/yeru", "sub"}, folder.text()), folder.text() + "/sub");
  EXPECT_EQ(find_open_arg(Args{"rel/yeru", "sub/a.md"}, "/nowhere"), std::nullopt);
}

TEST(DeepLinks, SerialiseAsTheUrlStandardDoesForNonSpecialSchemes) {
  const struct {
    std::string text;
    std::optional<std::string> serialised;
  } cases[] = {
      {"yeru://open?path=%2Fa.md&line=3", "yeru://open?path=%2Fa.md&line=3"},
      {"YERU://Open?x", "yeru://Open?x"},
      {"  yeru://open?a b#c d\n", "yeru://open?a%20b#c%20d"},
      {"yeru://open/a/./b/../c", "yeru://open/a/c"},
      {"yeru:open", "yeru:open"},
      {"yeru://[::1]:8080/x", "yeru://[::1]:8080/x"},
      {"yeru://h\xC3\xA9/", "yeru://h%C3%A9/"},
      {"yeru://user:pw@host/", "yeru://user:pw@host/"},
      {"yeru://open?q=\xC3\xA9", "yeru://open?q=%C3%A9"},
      {std::string("yeru://open?a\0b", 15), "yeru://open?a%00b"},
      // refused: no scheme, a special scheme, a bad host or port, bytes that are not UTF-8
      {"open?path=a", std::nullopt},
      {"1yeru://x", std::nullopt},
      {"https://example.com/", std::nullopt},
      {"yeru://ho st/", std::nullopt},
      {std::string("yeru://h\0st/", 12), std::nullopt},
      {"yeru://host:99999/", std::nullopt},
      {"yeru://[::1/", std::nullopt},
      {"yeru://open?\xFF", std::nullopt},
      // user information or a port with an empty host does not parse
      {"yeru://u@:/p", std::nullopt},
      {"yeru://@:/p", std::nullopt},
      {"yeru://:/p", std::nullopt},
      {"yeru://:80/p", std::nullopt},
      {"yeru://u@/p", std::nullopt},
      // an empty port and empty user information are dropped
      {"yeru://h:/p", "yeru://h/p"},
      {"yeru://@h/p", "yeru://h/p"},
      // the path is escaped with the one path set of every URL the program writes
      {"yeru://h/a^b`{}|c", "yeru://h/a%5Eb%60%7B%7D|c"},
      {"yeru:/a^b", "yeru:/a%5Eb"},
      {"yeru:a^b", "yeru:a^b"},  // an opaque path escapes controls only
  };
  for (const auto& c : cases) EXPECT_EQ(serialize_deep_link(c.text), c.serialised) << c.text;
}

TEST(DeepLinks, AreTheOneArgumentOfAStartInTheProgramsScheme) {
  EXPECT_EQ(deep_link_of(Args{"yeru", "yeru://open?path=a"}), "yeru://open?path=a");
  EXPECT_EQ(deep_link_of(Args{"yeru", "other://open"}), std::nullopt);
  EXPECT_EQ(deep_link_of(Args{"yeru", "yeru://open", "b.md"}), std::nullopt);
  EXPECT_EQ(deep_link_of(Args{"yeru"}), std::nullopt);
  EXPECT_EQ(deep_link_of(Args{"yeru", "a.md"}), std::nullopt);
}

}  // namespace
}  // namespace yeru::shell
