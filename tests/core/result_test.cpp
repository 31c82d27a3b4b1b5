/*
 * Checks how Result and TRY carry a value or an error through nested calls, and then percent
 * decoding, form encoding and the splitting of paths into name and extension. The small functions
 * at the top succeed or fail depending on their argument, and the Result tests call them both ways
 * to see what reaches the outermost caller. The text helpers are checked against tables of inputs
 * and exact outputs.
 */
#include "core/ascii.hpp"
#include "core/file_name.hpp"
#include "core/percent.hpp"
#include "core/result.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace yeru {
namespace {

Result<int> parse_digit(char c) {
  if (!is_ascii_digit(c)) return Error{std::string("not a digit: ") + c};
  return c - '0';
}

// Stops at the first failure: later steps must not run.
Result<int> sum_of_digits(std::string_view text, int& steps) {
  int sum = 0;
  for (const char c : text) {
    ++steps;
    // On an error TRY returns from sum_of_digits itself, dropping the partial sum. The step is
    // counted before the parse, so the failing character is included: "1x3" gives 2.
    sum += TRY(parse_digit(c));
  }
  return sum;
}

Status check_even(int value) {
  if (value % 2 != 0) return Error{"odd"};
  return ok_status();
}

Result<std::string> describe_even(int value) {
  // A Status has no value to use, so TRY stands as a statement here. Its error still becomes the
  // error of a Result<std::string>, a different type from the Status it came from.
  TRY(check_even(value));
  return std::string("even");
}

struct HttpRefusal {
  int status = 0;
};

Result<std::string, HttpRefusal> route(bool allowed) {
  if (!allowed) return HttpRefusal{403};
  return std::string("page");
}

// The value type changes from string to size while the HttpRefusal passes through unchanged: true
// gives the 4 of "page", false gives status 403.
Result<std::size_t, HttpRefusal> page_length(bool allowed) { return TRY(route(allowed)).size(); }

TEST(Result, TryYieldsTheValueOrReturnsTheFirstError) {
  int steps = 0;
  EXPECT_EQ(*sum_of_digits("123", steps), 6);
  EXPECT_EQ(steps, 3);

  steps = 0;
  const auto failed = sum_of_digits("1x3", steps);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "not a digit: x");
  EXPECT_EQ(steps, 2);  // the "3" was never read

  EXPECT_EQ(*describe_even(4), "even");
  EXPECT_EQ(describe_even(3).error(), "odd");
}

TEST(Result, OtherErrorTypesTravelWhole) {
  EXPECT_EQ(*page_length(true), 4u);
  const auto refused = page_length(false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, 403);
}

TEST(Result, MoveOnlyValuesAreMovedOut) {
  auto make = []() -> Result<std::unique_ptr<int>> { return std::make_unique<int>(7); };
  auto take = [&]() -> Result<int> {
    // A unique_ptr cannot be copied, so this line compiles only if TRY moves the value out of the
    // Result.
    auto owned = TRY(make());
    return *owned;
  };
  EXPECT_EQ(*take(), 7);
}

// A literal plus has to be told apart from one that an escape produces. Turning pluses into spaces
// after unescaping would make "%2B" a space.
TEST(PercentDecode, EscapesAndPlusSigns) {
  struct Case {
    std::string_view input;
    PlusMeans plus;
    // An owning string, so that the NUL case can be built by count; made from a literal, it would
    // end at the NUL and be empty.
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a%20b", PlusMeans::plus, "a b"},
      {"%E4%BD%A0", PlusMeans::plus, "\xE4\xBD\xA0"},
      {"%e4%bd%a0", PlusMeans::plus, "\xE4\xBD\xA0"},  // lower-case hex
      {"a+b", PlusMeans::plus, "a+b"},
      {"a+b", PlusMeans::space, "a b"},
      {"%2B", PlusMeans::space, "+"},                  // an escaped plus stays a plus
      {"100%", PlusMeans::plus, "100%"},               // truncated escapes stay as written
      {"%4", PlusMeans::plus, "%4"},
      {"%zz", PlusMeans::plus, "%zz"},
      {"%00", PlusMeans::plus, std::string(1, '\0')},  // bytes, NUL included
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.input, c.plus), c.expected) << c.input;
}

TEST(FormEncode, FieldsInOrderWithTheStandardEscapes) {
  // Letters, digits and *-._ stay; a space is "+"; everything else is %XY in upper case.
  EXPECT_EQ(form_encode({{"grant_type", "authorization_code"}, {"redirect_uri", "yeru://auth"}}),
            "grant_type=authorization_code&redirect_uri=yeru%3A%2F%2Fauth");
  EXPECT_EQ(form_encode({{"code", "a b+c&d=e/f?g%h~i*j-k.l_m"}}), "code=a+b%2Bc%26d%3De%2Ff%3Fg%25h%7Ei*j-k.l_m");
  EXPECT_EQ(form_encode({{"x", "\xE6\xB1\x89\n\x01"}}), "x=%E6%B1%89%0A%01");
  EXPECT_EQ(form_encode({{"a", ""}, {"b", "1"}}), "a=&b=1");
  EXPECT_EQ(form_encode({{"a b", "="}}), "a+b=%3D");
  EXPECT_EQ(form_encode({}), "");
  // What the encoding writes, the decoding reads back.
  const std::string any = "k\x7F\x80 +%";
  // substr(2) drops "v=". The rest is "k%7F%80+%2B%25", where the bare plus stands for the space,
  // so decoding needs PlusMeans::space to give the same bytes back.
  EXPECT_EQ(percent_decode(form_encode({{"v", any}}).substr(2), PlusMeans::space), any);
}

TEST(FileName, NameAndExtension) {
  struct Case {
    std::string_view path;
    std::string_view name;
    // No extension and an empty one are different answers: nullopt does not compare equal to "",
    // so "README" and "notes." cannot be confused.
    std::optional<std::string_view> extension;
  };
  const std::vector<Case> cases = {
      {"a/b/note.MD", "note.MD", "MD"},            // case kept
      {"note.tar.gz", "note.tar.gz", "gz"},        // the last dot
      {"dir.d/README", "README", std::nullopt},    // a dot in a folder does not count
      {".gitignore", ".gitignore", std::nullopt},  // a leading dot only
      {"notes.", "notes.", ""},                    // an empty extension is still one
      {"a/", "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_name_of(c.path), c.name) << c.path;
    EXPECT_EQ(file_extension(c.path), c.extension) << c.path;
  }
}

}  // namespace
}  // namespace yeru
