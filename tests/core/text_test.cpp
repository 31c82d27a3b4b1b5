// UTF-8 repair, the placeholder filler and the OS error text.

#include "core/io_error.hpp"
#include "core/json.hpp"
#include "core/text_format.hpp"
#include "core/utf8.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <tuple>

namespace yeru {
namespace {

const std::string fffd = "\xEF\xBF\xBD";

TEST(Utf8, RepairsEachMaximalIllFormedSubpartWithOneReplacement) {
  struct Case {
    const char* what;
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"valid text is unchanged", "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"},
      {"a lone continuation byte", "a\x80" "b", "a" + fffd + "b"},
      {"bytes that never occur", "\xC0\xC1\xF5\xFF", fffd + fffd + fffd + fffd},
      {"a truncated three-byte sequence is one subpart", "\xE4\xB8", fffd},
      {"a truncated sequence before ASCII", "\xE4\xB8" "a", fffd + "a"},
      {"the Unicode standard's example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + fffd + fffd + fffd + "b" + fffd + "c" + fffd + fffd + "d"},
      {"an encoded surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
      {"an overlong form", "\xE0\x80\xAF", fffd + fffd + fffd},
      {"invalid bytes after a long ASCII run", std::string(20, 'x') + "\xFF", std::string(20, 'x') + fffd},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_valid_utf8(c.input), c.expected) << c.what;
    EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected) << c.what;
  }
}

TEST(Utf8, TwoAndThreeByteFormsAreCheckedAtTheirBoundaries) {
  const struct {
    const char* what;
    std::string input;
    std::size_t valid_prefix;
  } cases[] = {
      {"U+0080, the first two-byte character", "\xC2\x80", 2},
      {"U+07FF, the last two-byte character", "\xDF\xBF", 2},
      {"a two-byte lead at the end", "ab\xC3", 2},
      {"a two-byte lead before ASCII", "\xC3" "a", 0},
      {"U+0800, the first three-byte character", "\xE0\xA0\x80", 3},
      {"an overlong three-byte form", "x\xE0\x9F\xBF", 1},
      {"U+D7FF, the last before the surrogates", "\xED\x9F\xBF", 3},
      {"U+DFFF, a surrogate", "\xED\xBF\xBF", 0},
      {"U+FFFF", "\xEF\xBF\xBF", 3},
      {"a three-byte form cut after two bytes", "\xE4\xB8\xAD\xE4\xB8", 3},
      {"a three-byte form with ASCII as its last byte", "\xE4\xB8" "a", 0},
      {"a four-byte form among three-byte ones", "\xE4\xB8\xAD\xF0\x9F\x98\x80\xE4\xB8\xAD", 10},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_utf8_prefix_length(c.input), c.valid_prefix) << c.what;
}

// Well-formed byte sequences as the Unicode standard's table lists them, one row per lead
// range: the reference the fast validator is compared with.
std::size_t reference_valid_prefix(const std::string& text) {
  struct Row {
    unsigned lead_low, lead_high, second_low, second_high, length;
  };
  static constexpr Row rows[] = {
      {0x00, 0x7F, 0, 0, 1},       {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3},
      {0xE1, 0xEC, 0x80, 0xBF, 3}, {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3},
      {0xF0, 0xF0, 0x90, 0xBF, 4}, {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
  };
  std::size_t at = 0;
  while (at < text.size()) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const Row* row = nullptr;
    for (const auto& r : rows) {
      if (byte(at) >= r.lead_low && byte(at) <= r.lead_high) row = &r;
    }
    if (row == nullptr || at + row->length > text.size()) return at;
    if (row->length > 1 && (byte(at + 1) < row->second_low || byte(at + 1) > row->second_high)) return at;
    for (unsigned k = 2; k < row->length; ++k) {
      if (byte(at + k) < 0x80 || byte(at + k) > 0xBF) return at;
    }
    at += row->length;
  }
  return at;
}

TEST(Utf8, AgreesWithTheStandardsTableOnRandomInput) {
  // Bytes at every boundary of the table, so that random strings hit each rule often.
  const unsigned char alphabet[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF,
                                    0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
  std::uint32_t state = 12345;  // a fixed seed: the same strings on every run
  const auto next = [&state] { return state = state * 1103515245u + 12345u; };
  for (int round = 0; round < 200000; ++round) {
    std::string text(next() % 14, '\0');
    for (auto& c : text) c = static_cast<char>(alphabet[(next() >> 16) % sizeof alphabet]);
    ASSERT_EQ(valid_utf8_prefix_length(text), reference_valid_prefix(text)) << testing::PrintToString(text);
  }
}

// Long text is checked by vector kernels a block of 64 KiB at a time: every character width
// lies across a block's end at each offset, and faults sit on both sides of it.
TEST(Utf8, LongTextIsCheckedAcrossPieceEnds) {
  constexpr std::size_t block = 64 * 1024;
  const std::string characters[] = {"a", "\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80"};
  const std::string faults[] = {
      "",                      // none: valid text
      "\xFF",                  // a byte that never occurs
      "\x80",                  // a lone continuation byte
      "\xE4\xB8",              // a truncated character
      "\xED\xA0\x80",          // an encoded surrogate
      "\xF0\x9F\x98\x80\x80",  // a character with one continuation byte too many
      "\xF4\x90\x80\x80",      // beyond U+10FFFF
  };
  for (const auto& character : characters) {
    for (std::size_t shift = 0; shift < 4; ++shift) {
      for (const auto& fault : faults) {
        // ASCII up to a few bytes before the block's end, then characters of one width across
        // it, the fault (if any) just after the end, and more text after that.
        std::string text(block - 3 - shift, 'x');
        while (text.size() < block + 8) text += character;
        text += fault;
        while (text.size() < 2 * block + 100) text += character;
        const std::size_t expected = reference_valid_prefix(text);
        ASSERT_EQ(valid_utf8_prefix_length(text), expected) << testing::PrintToString(fault) << " " << shift;
        ASSERT_EQ(is_valid_utf8(text), expected == text.size()) << testing::PrintToString(fault) << " " << shift;
        // The fault before the block's end instead.
        text.insert(block - 8, fault);
        const std::size_t expected_early = reference_valid_prefix(text);
        ASSERT_EQ(valid_utf8_prefix_length(text), expected_early) << testing::PrintToString(fault) << " " << shift;
        ASSERT_EQ(is_valid_utf8(text), expected_early == text.size()) << testing::PrintToString(fault);
      }
    }
  }
  // A repair of long text replaces the fault only.
  const std::string long_ascii(3 * block, 'y');
  EXPECT_EQ(to_valid_utf8(long_ascii + "\xFF" + long_ascii), long_ascii + fffd + long_ascii);
}

TEST(Utf8, ValidPrefixLength) {
  EXPECT_EQ(valid_utf8_prefix_length(""), 0u);
  EXPECT_EQ(valid_utf8_prefix_length("abcdefghij\xE4\xB8\xAD"), 13u);
  EXPECT_EQ(valid_utf8_prefix_length("abcdefghij\xE4\xB8"), 10u);
}

TEST(Utf8, DecodesOneWellFormedSequenceAtATime) {
  const std::string text = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\xE4\xB8";
  const struct {
    std::size_t at;
    std::optional<char32_t> code_point;
    std::size_t length;
  } cases[] = {
      {0, U'a', 1}, {1, U'\u00E9', 2}, {3, U'\u4E2D', 3}, {6, U'\U0001F600', 4},
      {2, std::nullopt, 0},   // a continuation byte starts nothing
      {10, std::nullopt, 0},  // a truncated sequence at the end
      {12, std::nullopt, 0},  // past the end
  };
  for (const auto& c : cases) {
    const auto decoded = decode_utf8_at(text, c.at);
    ASSERT_EQ(decoded.has_value(), c.code_point.has_value()) << c.at;
    if (decoded) {
      EXPECT_EQ(decoded->code_point, *c.code_point) << c.at;
      EXPECT_EQ(decoded->length, c.length) << c.at;
    }
  }
  EXPECT_FALSE(decode_utf8_at("\xC0\xAF", 0));  // overlong forms are not characters
}

TEST(Utf8, AppendsScalarValuesAndReplacesTheRest) {
  std::string out;
  for (char32_t cp : {U'A', U'\u00E9', U'\u4E2D', U'\U0001F600', char32_t{0xD800}, char32_t{0x110000}}) {
    append_utf8(out, cp);
  }
  EXPECT_EQ(out, "A\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80" + fffd + fffd);
}

TEST(Json, DumpReplacesInvalidUtf8AndKeepsMemberOrder) {
  Json value{{"z", std::string("\xFF")}, {"a", 1}};
  EXPECT_EQ(dump_json(value), "{\"z\":\"" + fffd + "\",\"a\":1}");
  EXPECT_EQ(dump_json(Json{{"k", 1}}, 2), "{\n  \"k\": 1\n}");
}

TEST(Json, ParseReportsTheParserMessage) {
  EXPECT_TRUE(parse_json(R"({"a":[1,2]})"));
  auto broken = parse_json("{\"a\":");
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().find("parse error"), std::string::npos);
}

TEST(TextFormat, FillsPlaceholdersInOrder) {
  EXPECT_EQ(format_text("{}: {}", std::string("/a b"), "No such file"), "/a b: No such file");
  EXPECT_EQ(format_text("{} -> {}: {}", "a", "b", 5), "a -> b: 5");
  EXPECT_EQ(format_text("n={} u={} flag={}", -3, std::uint64_t{18446744073709551615ULL}, true),
            "n=-3 u=18446744073709551615 flag=true");
  EXPECT_EQ(format_text("{} and {}", "one"), "one and {}");
}

TEST(TextFormat, ReplacesTheFirstNamedPlaceholderOnly) {
  const std::tuple<std::string, std::string, std::string> cases[] = {
      // text, value, result
      {"a=\"@X@\";", "1", "a=1;"},
      {"\"@X@\" \"@X@\"", "1", "1 \"@X@\""},  // the first only
      {"no placeholder", "1", "no placeholder"},
  };
  for (auto [text, value, result] : cases) {
    replace_first(text, "\"@X@\"", value);
    EXPECT_EQ(text, result);
  }
}

TEST(OsError, MessageThenCode) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(std::make_error_code(std::errc::permission_denied)), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace yeru
