// Text written directly must be the very text dump_json gives, wherever in an eight-byte word a
// character needing an escape sits.

#include "core/json_text.hpp"

#include "core/json.hpp"
#include "core/json_limits.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

namespace yeru {
namespace {

// ... and counted as it is written: caps and budgets judge an answer by this size.
TEST(JsonText, EveryAsciiByteAtEveryOffsetOfAWordIsWrittenAsDumpJsonWritesIt) {
  for (int byte = 0; byte < 0x80; ++byte) {
    for (std::size_t offset = 0; offset < 17; ++offset) {
      std::string text(offset, 'a');
      text.push_back(static_cast<char>(byte));
      text.append("tail, then \xE2\x82\xAC");  // a character beyond ASCII is copied as it is
      std::string written = "[";
      append_json_string(written, text);
      written.push_back(']');
      ASSERT_EQ(written, dump_json(Json::array({text}))) << "byte " << byte << " at " << offset;
      ASSERT_EQ(json_string_size(text), written.size() - 2) << "byte " << byte << " at " << offset;
    }
  }
}

TEST(JsonText, NumbersAreWrittenWhole) {
  for (const std::uint64_t number : {std::uint64_t{0}, std::uint64_t{7}, std::uint64_t{1'734'000'000'000},
                                     std::numeric_limits<std::uint64_t>::max()}) {
    std::string written;
    append_json_number(written, number);
    EXPECT_EQ(written, dump_json(Json(number)));
  }
}

// What goes to a page is the library's compact text, byte for byte, whatever the value holds:
// text that is not UTF-8 (repaired, in keys too), floating-point numbers, binary values.
TEST(JsonText, SentValuesAreTheTextDumpJsonWrites) {
  const Json values[] = {
      nullptr,
      true,
      false,
      0,
      -1,
      std::numeric_limits<std::int64_t>::min(),
      std::numeric_limits<std::uint64_t>::max(),
      1.5,
      -0.0,
      0.1,
      1e300,
      5e-324,
      std::nan(""),
      std::numeric_limits<double>::infinity(),
      "",
      "/home/ann/notes/today.md",
      "\"quoted\" \\ back\tslash\n\x01\x1f\x7f",
      "中文笔记 😀 \xEF\xBF\xBF \xF4\x8F\xBF\xBF",
      "cut \xE4\xB8",
      "\xFF\xFE lone bytes \x80",
      "surrogate \xED\xA0\x80, overlong \xC0\xAF, beyond \xF4\x90\x80\x80",
      Json::array(),
      Json::object(),
      Json::array({Json::array(), Json::object(), Json::array({1, "two", nullptr})}),
      Json{{"b", 1}, {"a", {{"nested", Json::array({true, 2.25})}}}, {"", ""}},
      Json{{"key \xC3", "bad key"}, {"\"", "\n"}},
      Json::binary({1, 2, 255}),
      Json::binary({1, 2}, 7),
  };
  for (const Json& value : values) {
    const std::string expected = dump_json(value);
    const auto sent = dump_json_to_send(value);
    ASSERT_TRUE(sent) << expected;
    EXPECT_EQ(*sent, expected);
    const auto in_array = dump_json_to_send(Json::array({value, value}));
    ASSERT_TRUE(in_array) << expected;
    EXPECT_EQ(*in_array, dump_json(Json::array({value, value})));
  }
}

// Random values whose strings mix ASCII, characters of every length and stray bytes.
Json random_value(std::mt19937& random, int depth) {
  auto pick = [&](int below) { return static_cast<int>(random() % static_cast<unsigned>(below)); };
  auto text = [&] {
    static const char* const parts[] = {"a", "Z", " ", "\"", "\\", "\n", "\x01", "\x7f", "é", "中", "😀",
                                         "\xC3", "\x80", "\xFF", "\xED\xA0\x80", "\xF0\x9F", "note.md"};
    std::string out;
    for (int i = pick(12); i > 0; --i) out += parts[pick(std::size(parts))];
    return out;
  };
  switch (depth > 3 ? pick(5) : pick(7)) {
    case 0: return nullptr;
    case 1: return pick(2) == 0;
    case 2: return static_cast<std::int64_t>(random()) - (std::int64_t{1} << 31);
    case 3: return std::ldexp(static_cast<double>(random()), pick(80) - 60);
    case 4: return text();
    case 5: {
      Json array = Json::array();
      for (int i = pick(4); i > 0; --i) array.push_back(random_value(random, depth + 1));
      return array;
    }
    default: {
      Json object = Json::object();
      for (int i = pick(4); i > 0; --i) object[text()] = random_value(random, depth + 1);
      return object;
    }
  }
}

TEST(JsonText, RandomValuesAreSentAsDumpJsonWritesThem) {
  std::mt19937 random(32);
  for (int i = 0; i < 5000; ++i) {
    const Json value = random_value(random, 0);
    const auto sent = dump_json_to_send(value);
    ASSERT_TRUE(sent);
    ASSERT_EQ(*sent, dump_json(value)) << "value " << i;
  }
}

// At most max_sent_json_depth levels of arrays and objects, an empty one counting as a level.
TEST(JsonText, ValuesNestedBeyondTheLimitAreNotSent) {
  auto nested = [](std::size_t levels, bool objects, Json innermost) {
    Json value = std::move(innermost);
    for (std::size_t i = 0; i < levels; ++i) {
      value = objects ? Json{{"k", std::move(value)}} : Json::array({std::move(value)});
    }
    return value;
  };
  struct Case {
    std::size_t levels;
    Json innermost;
    bool sent;
  };
  const Case cases[] = {
      {max_sent_json_depth, 1, true},
      {max_sent_json_depth + 1, 1, false},
      {max_sent_json_depth - 1, Json::array(), true},
      {max_sent_json_depth, Json::array(), false},
      {max_sent_json_depth - 1, Json::object(), true},
      {max_sent_json_depth, Json::object(), false},
      {4 * max_sent_json_depth, "deep", false},
  };
  for (const bool objects : {false, true}) {
    for (const auto& c : cases) {
      const Json value = nested(c.levels, objects, c.innermost);
      const auto sent = dump_json_to_send(value);
      EXPECT_EQ(static_cast<bool>(sent), c.sent) << c.levels << " levels around " << dump_json(c.innermost);
      if (sent) {
        EXPECT_EQ(*sent, dump_json(value));
      } else {
        EXPECT_EQ(sent.error(), too_deep_to_send_text);
      }
    }
  }
}

}  // namespace
}  // namespace yeru
