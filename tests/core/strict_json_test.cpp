/*
 * Exercises the strict JSON reader: which texts it accepts, how it treats repeated keys, how deep
 * it nests and how it copes with very large objects. The last test goes one step further and turns
 * a parsed document into a typed record. There the text is parsed first, the document is then
 * opened as record fields, and the record type reads its members from those fields.
 */
#include "core/strict_json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace yeru {
namespace {

TEST(StrictJson, ReadsDocumentsAndRefusesWhatIsNotOneStrictDocument) {
  struct Case {
    std::string text;
    // Depth counts from 0 at the outermost value. With 1, a repeat directly in the top object
    // passes, while one inside "outer" is refused.
    std::size_t refuse_from_depth;
    bool accepted;
  };
  const Case cases[] = {
      // accepted: plain documents, white space around them
      {R"( {"a":1,"b":[true,null,"x"]} )", 0, true},
      {"[]", 0, true},
      {"\"text\"", 0, true},
      // refused: a repeated key at or below the refusing depth
      {R"({"a":1,"a":2})", 0, false},
      {R"({"outer":{"a":1,"a":2}})", 1, false},
      {R"([{"a":1,"a":1}])", 0, false},
      // accepted: a repeated key above the refusing depth
      {R"({"a":{"x":1},"a":{"x":2}})", 1, true},
      // refused: trailing text, syntax, invalid UTF-8, a lone surrogate
      {R"({"a":1} x)", 0, false},
      {R"({"a":1}{})", 0, false},
      {R"({"a":1,})", 0, false},
      {"\"\xff\"", 0, false},
      {R"("\ud800")", 0, false},
      {"", 0, false},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_json_strict(c.text, StrictJsonOptions{.refuse_duplicate_keys_from_depth = c.refuse_from_depth});
    EXPECT_EQ(parsed.ok(), c.accepted) << c.text;
  }
}

TEST(StrictJson, KeepsMemberOrderAndTheLaterValueOfAnAllowedRepeat) {
  const auto parsed = parse_json_strict(R"({"z":1,"a":{"k":1},"m":3,"a":{"k":2}})",
                                        StrictJsonOptions{.refuse_duplicate_keys_from_depth = 1});
  ASSERT_TRUE(parsed) << parsed.error();
  // The repeated "a" keeps its first place, between "z" and "m", but carries the later value.
  EXPECT_EQ(dump_json(*parsed), R"({"z":1,"a":{"k":2},"m":3})");
}

TEST(StrictJson, NamesTheRepeatedKey) {
  // No options are given, so this also pins that the default refuses a repeat in the top object.
  const auto parsed = parse_json_strict(R"({"token":"a","token":"b"})");
  ASSERT_FALSE(parsed);
  EXPECT_NE(parsed.error().find("duplicate key `token`"), std::string::npos) << parsed.error();
}

TEST(StrictJson, BoundsNesting) {
  // The limit lies somewhere from 100 to 199 levels; the test does not fix the exact number.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  EXPECT_FALSE(parse_json_strict(deep));
  const std::string fine = std::string(100, '[') + std::string(100, ']');
  EXPECT_TRUE(parse_json_strict(fine));
}

TEST(StrictJson, BuildsLargeObjectsInLinearTime) {
  // Quadratic key handling would take minutes here.
  std::string text = "{";
  for (int i = 0; i < 200000; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
  text += "}";
  const auto parsed = parse_json_strict(text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->size(), 200000u);
}

struct Pair {
  static constexpr std::string_view record_name = "Pair";
  std::string first;
  std::optional<std::string> second;
  static Result<Pair> from_record(const RecordFields& fields) {
    // The index finds the value in an array and the name finds it in an object, so both must agree
    // with the field order. TRY returns early with the error when the required field is missing.
    auto first = TRY(fields.get<std::string>(0, "first"));
    auto second = TRY(fields.get<std::optional<std::string>>(1, "second"));
    return Pair{std::move(first), std::move(second)};
  }
};

TEST(StrictJson, RecordsComeAsObjectsOrAsArraysOfAtMostTheirFieldCount) {
  struct Case {
    std::string text;
    std::string expected;  // "first|second" or "error"
  };
  const Case cases[] = {
      {R"({"first":"a","second":"b","other":1})", "a|b"},
      {R"({"first":"a"})", "a|"},
      {R"(["a","b"])", "a|b"},
      {R"(["a"])", "a|"},
      {R"(["a","b","c"])", "error"},  // more values than fields
      {R"([])", "error"},             // the required field is missing
      {R"({"second":"b"})", "error"},
      {R"("a")", "error"},
  };
  for (const auto& c : cases) {
    const auto document = parse_json_strict(c.text);
    ASSERT_TRUE(document) << c.text;
    // The 2 is Pair's field count and must change with its fields; it is why ["a","b","c"] ends as
    // "error".
    auto fields = open_strict_record(*document, Pair::record_name, 2);
    // Stays "error" unless both opening and reading succeed.
    std::string got = "error";
    if (fields) {
      auto pair = Pair::from_record(*fields);
      if (pair) got = pair->first + "|" + pair->second.value_or("");
    }
    EXPECT_EQ(got, c.expected) << c.text;
  }
}

}  // namespace
}  // namespace yeru
