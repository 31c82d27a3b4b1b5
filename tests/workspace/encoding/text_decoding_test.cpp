// Text decoding: the order of the encoding checks, UTF-16 with replacement, and the gb18030
// decoder's mappings and error recovery.

#include "core/utf8.hpp"
#include "workspace/encoding/gb18030_decoder.hpp"
#include "workspace/encoding/text_decoding.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <optional>
#include <string>

namespace yeru::workspace {
namespace {

const std::string bom = "\xEF\xBB\xBF";
const std::string fffd = "\xEF\xBF\xBD";

struct DecodeCase {
  const char* what;
  std::string input;
  std::string text;
  std::string_view encoding;
};

TEST(DecodeText, ChecksMarksThenUtf8ThenGbk) {
  const DecodeCase cases[] = {
      // marks: kept as U+FEFF, the rest decoded in the mark's encoding
      {"empty input", "", "", "UTF-8"},
      {"a UTF-16LE mark alone", "\xFF\xFE", bom, "UTF-16LE"},
      {"a UTF-16BE mark alone", "\xFE\xFF", bom, "UTF-16BE"},
      {"a UTF-8 mark alone", bom, bom, "UTF-8"},
      {"a UTF-8 mark and text", bom + "abc", bom + "abc", "UTF-8"},
      {"UTF-16BE text", std::string("\xFE\xFF\x00\x61", 4), bom + "a", "UTF-16BE"},
      {"UTF-16LE with a lone trailing byte", std::string("\xFF\xFE\x61\x00\x62", 5), bom + "a" + fffd, "UTF-16LE"},
      {"a UTF-8 mark is never followed by GBK", bom + "\xC4\xE3", bom + fffd + fffd, "UTF-8"},
      // no mark, valid UTF-8
      {"one ASCII byte", "A", "A", "UTF-8"},
      {"multi-byte UTF-8", "\xE4\xBD\xA0\xE5\xA5\xBD \xF0\x9F\x98\x80", "\xE4\xBD\xA0\xE5\xA5\xBD \xF0\x9F\x98\x80", "UTF-8"},
      {"a NUL byte is valid UTF-8", std::string("a\0b", 3), std::string("a\0b", 3), "UTF-8"},
      // no mark, not UTF-8: gb18030
      {"GBK text", "\xC4\xE3\xBA\xC3", "\xE4\xBD\xA0\xE5\xA5\xBD", "GBK"},
      {"half a UTF-8 mark is GBK", "\xEF\xBB", "\xE9\x94\x98", "GBK"},
      {"a single 0xFF", "\xFF", fffd, "GBK"},
      {"a lead byte at the end", "ab\xFE", "ab" + fffd, "GBK"},
      {"the marks in the other order are no marks", "\xFE\xFE", "\xEE\x93\x85", "GBK"},
  };
  for (const auto& c : cases) {
    const DecodedText decoded = decode_text(c.input);
    EXPECT_EQ(decoded.text, c.text) << c.what;
    EXPECT_EQ(decoded.encoding, c.encoding) << c.what;
    const DecodedText owned = decode_owned_text(c.input);
    EXPECT_EQ(owned.text, c.text) << c.what << " (given up)";
    EXPECT_EQ(owned.encoding, c.encoding) << c.what << " (given up)";
  }
}

TEST(DecodeUtf16, ReplacesUnpairedSurrogatesAndOddBytes) {
  const struct {
    const char* what;
    std::string little_endian;
    std::string text;
  } cases[] = {
      {"a pair", std::string("\x3D\xD8\x00\xDE", 4), "\xF0\x9F\x98\x80"},
      {"a lone low surrogate", std::string("\x00\xDEx\x00", 4), fffd + "x"},
      {"a high surrogate before a letter", std::string("\x3D\xD8x\x00", 4), fffd + "x"},
      {"two high surrogates then a low one", std::string("\x3D\xD8\x3D\xD8\x00\xDE", 6), fffd + "\xF0\x9F\x98\x80"},
      {"a high surrogate at the end", std::string("x\x00\x3D\xD8", 4), "x" + fffd},
      {"a high surrogate and an odd byte are one error", std::string("\x3D\xD8\x41", 3), fffd},
      {"BMP letters", std::string("\x60\x4F\x7D\x59", 4), "\xE4\xBD\xA0\xE5\xA5\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_utf16(c.little_endian, Utf16Order::little_endian), c.text) << c.what;
    std::string big_endian = c.little_endian;
    for (std::size_t i = 0; i + 1 < big_endian.size(); i += 2) std::swap(big_endian[i], big_endian[i + 1]);
    EXPECT_EQ(decode_utf16(big_endian, Utf16Order::big_endian), c.text) << c.what;
  }
}

// Long input goes through the ASCII path eight units at a time: random runs of ASCII,
// two- and three-byte characters, pairs and lone surrogates, in both orders, decode as one
// unit at a time does.
TEST(DecodeUtf16, LongTextDecodesAsUnitByUnit) {
  const std::uint16_t alphabet[] = {0x0041, 0x007F, 0x0080, 0x00E9, 0x07FF, 0x0800, 0x4F60,
                                    0xD83D, 0xDE00, 0xDBFF, 0xDC00, 0xFF0C, 0xFFFF, 0x8000};
  std::uint32_t state = 11;  // a fixed seed: the same texts on every run
  const auto next = [&state] { return state = state * 1103515245u + 12345u; };
  for (int round = 0; round < 2000; ++round) {
    std::vector<std::uint16_t> units;
    while (units.size() < 80) {
      if (next() % 3 == 0) units.insert(units.end(), (next() >> 16) % 20, u'a');
      units.push_back(alphabet[(next() >> 16) % std::size(alphabet)]);
    }
    std::string expected;
    for (std::size_t i = 0; i < units.size(); ++i) {
      const std::uint16_t unit = units[i];
      if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
        append_utf8(expected, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
        ++i;
      } else {
        append_utf8(expected, unit);  // a lone surrogate becomes U+FFFD
      }
    }
    std::string little_endian, big_endian;
    for (const std::uint16_t unit : units) {
      little_endian += {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
      big_endian += {static_cast<char>(unit >> 8), static_cast<char>(unit & 0xFF)};
    }
    ASSERT_EQ(decode_utf16(little_endian, Utf16Order::little_endian), expected) << round;
    ASSERT_EQ(decode_utf16(big_endian, Utf16Order::big_endian), expected) << round;
  }
}

TEST(Gb18030, DecodesAndRecoversLikeTheEncodingStandard) {
  const struct {
    const char* what;
    std::string input;
    std::string text;
  } cases[] = {
      // single bytes
      {"0x80 is the euro sign", "\x80", "\xE2\x82\xAC"},
      {"0xFF is an error", "\xFF" "a", fffd + "a"},
      {"ASCII passes through", "plain text, 0-9", "plain text, 0-9"},
      // two bytes
      {"both spaces of the index", "\xA1\xA1\xA3\xA0", "\xE3\x80\x80\xE3\x80\x80"},
      {"an ASCII trail outside the index is decoded again", "\x81\x20", fffd + " "},
      {"0x7F as a trail is decoded again", "\x81\x7F", fffd + "\x7F"},
      {"a trail of 0xFF is swallowed", "\x81\xFF" "A", fffd + "A"},
      {"a lead at the end", "\x81", fffd},
      // four bytes: resynchronisation
      {"a lead and a digit before a space", "\x81\x30\x20", fffd + "0 "},
      {"three bytes before a space", "\x81\x30\x81\x20", fffd + "0" + fffd + " "},
      {"a non-digit fourth byte restores three bytes", "\x81\x30\x81\x41", fffd + "0\xE4\xB8\x84"},
      {"a third byte that is no lead", "\x81\x30\xFF\x30", fffd + "0" + fffd + "0"},
      {"input ending after two bytes", "\x81\x30", fffd},
      {"input ending after three bytes", "\x81\x30\x81", fffd},
      // four bytes: range ends
      {"the first pointer", "\x81\x30\x81\x30", "\xC2\x80"},
      {"pointer 7457 is mapped on its own", "\x81\x35\xF4\x37", "\xEE\x9F\x87"},
      {"the last BMP pointer", "\x84\x31\xA4\x39", "\xEF\xBF\xBF"},
      {"one past the last BMP pointer maps to nothing", "\x84\x31\xA5\x30" "a", fffd + "a"},
      {"the pointer before the planes maps to nothing", "\x8F\x39\xFE\x39", fffd},
      {"the first supplementary pointer", "\x90\x30\x81\x30", "\xF0\x90\x80\x80"},
      {"the last pointer", "\xE3\x32\x9A\x35", "\xF4\x8F\xBF\xBF"},
      {"one past the last pointer maps to nothing", "\xE3\x32\x9A\x36", fffd},
      {"the largest sequence maps to nothing", "\xFE\x39\xFE\x39", fffd},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_gb18030(c.input), c.text) << c.what;
}

// Output that outgrows the decoders' first guess of its size (Chinese text grows by half;
// these grow threefold and twofold).
TEST(DecodeText, LongInputsThatGrowMostStayWhole) {
  std::string euros;
  for (int i = 0; i < 10000; ++i) euros += "\xE2\x82\xAC";
  EXPECT_EQ(decode_gb18030(std::string(10000, '\x80')), euros);

  std::string utf16;
  std::string chinese;
  for (int i = 0; i < 5000; ++i) {
    utf16 += "\x60\x4F";
    chinese += "\xE4\xBD\xA0";
  }
  EXPECT_EQ(decode_utf16(utf16, Utf16Order::little_endian), chinese);
}

// The Encoding Standard's gb18030 decoder written out literally, with its byte queue and its
// "restore to the queue" steps; the decoder under test does the same with positions.
std::string reference_gb18030(const std::string& bytes) {
  std::deque<int> queue;
  for (char c : bytes) queue.push_back(static_cast<unsigned char>(c));
  int first = 0, second = 0, third = 0;
  std::string out;
  const auto emit = [&out](std::optional<char32_t> code_point) { append_utf8(out, code_point.value_or(U'\uFFFD')); };
  for (;;) {
    if (queue.empty()) {
      if (first != 0 || second != 0 || third != 0) emit(std::nullopt);
      return out;
    }
    const int byte = queue.front();
    queue.pop_front();
    if (third != 0) {
      if (byte < 0x30 || byte > 0x39) {
        queue.insert(queue.begin(), {second, third, byte});
        first = second = third = 0;
        emit(std::nullopt);
        continue;
      }
      const auto pointer = static_cast<std::uint32_t>((first - 0x81) * 12600 + (second - 0x30) * 1260 +
                                                      (third - 0x81) * 10 + byte - 0x30);
      first = second = third = 0;
      emit(gb18030_ranges_code_point(pointer));
      continue;
    }
    if (second != 0) {
      if (byte >= 0x81 && byte <= 0xFE) {
        third = byte;
        continue;
      }
      queue.insert(queue.begin(), {second, byte});
      first = second = 0;
      emit(std::nullopt);
      continue;
    }
    if (first != 0) {
      if (byte >= 0x30 && byte <= 0x39) {
        second = byte;
        continue;
      }
      const int lead = first;
      first = 0;
      std::optional<char32_t> code_point;
      if ((byte >= 0x40 && byte <= 0x7E) || (byte >= 0x80 && byte <= 0xFE)) {
        code_point = gb18030_index_code_point(static_cast<std::uint32_t>((lead - 0x81) * 190 + byte - (byte < 0x7F ? 0x40 : 0x41)));
      }
      if (code_point) {
        emit(code_point);
        continue;
      }
      if (byte < 0x80) queue.push_front(byte);
      emit(std::nullopt);
      continue;
    }
    if (byte < 0x80) {
      emit(static_cast<char32_t>(byte));
    } else if (byte == 0x80) {
      emit(U'\u20AC');
    } else if (byte <= 0xFE) {
      first = byte;
    } else {
      emit(std::nullopt);
    }
  }
}

TEST(Gb18030, AgreesWithTheStandardsAlgorithmOnRandomInput) {
  // Bytes at the edges of every class the decoder tells apart.
  const unsigned char alphabet[] = {0x20, 0x30, 0x35, 0x39, 0x3A, 0x40, 0x41, 0x7E, 0x7F, 0x80,
                                    0x81, 0x84, 0x8F, 0x90, 0xA1, 0xE3, 0xFE, 0xFF};
  std::uint32_t state = 2024;  // a fixed seed: the same strings on every run
  const auto next = [&state] { return state = state * 1103515245u + 12345u; };
  for (int round = 0; round < 100000; ++round) {
    std::string input(next() % 12, '\0');
    for (auto& c : input) c = static_cast<char>(alphabet[(next() >> 16) % sizeof alphabet]);
    ASSERT_EQ(decode_gb18030(input), reference_gb18030(input)) << ::testing::PrintToString(input);
  }
}

// Long input goes through the decoder's fast paths (ASCII a block at a time, two-byte codes
// and four-byte codes of the BMP through flat tables): every two-byte pair, every four-byte
// BMP pointer and random text with ASCII runs across block ends decode as the algorithm says.
TEST(Gb18030, LongTextAgreesWithTheStandardsAlgorithm) {
  std::string every_code;
  for (int lead = 0x80; lead <= 0xFF; ++lead) {
    for (int trail = 0x00; trail <= 0xFF; ++trail) {
      every_code += {static_cast<char>(lead), static_cast<char>(trail)};
      every_code += std::string(static_cast<std::size_t>(trail % 19), 'a');  // runs of 0 to 18 bytes
    }
  }
  for (std::uint32_t pointer = 0; pointer <= 39419; ++pointer) {
    const std::uint32_t rest = pointer % 12600;
    every_code += {static_cast<char>(0x81 + pointer / 12600), static_cast<char>(0x30 + rest / 1260),
                   static_cast<char>(0x81 + rest % 1260 / 10), static_cast<char>(0x30 + rest % 10)};
  }
  ASSERT_EQ(decode_gb18030(every_code), reference_gb18030(every_code));

  const unsigned char alphabet[] = {0x20, 0x30, 0x39, 0x40, 0x7E, 0x7F, 0x80, 0x81, 0x84, 0x90, 0xA1, 0xE3, 0xFE, 0xFF};
  std::uint32_t state = 7;  // a fixed seed: the same strings on every run
  const auto next = [&state] { return state = state * 1103515245u + 12345u; };
  for (int round = 0; round < 3000; ++round) {
    std::string input;
    while (input.size() < 100) {
      if (next() % 4 == 0) input += std::string((next() >> 16) % 40, 'x');
      input += static_cast<char>(alphabet[(next() >> 16) % sizeof alphabet]);
    }
    ASSERT_EQ(decode_gb18030(input), reference_gb18030(input)) << ::testing::PrintToString(input);
  }
}

// Code points as numbers, which the test framework can print.
std::optional<std::uint32_t> ranges(std::uint32_t pointer) {
  const auto code_point = gb18030_ranges_code_point(pointer);
  return code_point ? std::optional<std::uint32_t>(*code_point) : std::nullopt;
}

TEST(Gb18030, RangesTableMapsPointersAtItsEnds) {
  const struct {
    std::uint32_t pointer;
    std::optional<std::uint32_t> code_point;
  } cases[] = {
      {0, 0x80},          // the first range
      {35, 0xA3},         // just before the second range
      {36, 0xA5},         // the second range starts
      {39394, 0xFFE6},    // the last range starts
      {39419, 0xFFFF},    // the last BMP pointer
      {39420, std::nullopt},
      {188999, std::nullopt},
      {189000, 0x10000},  // the planes above the BMP, in order
      {1237575, 0x10FFFF},
      {1237576, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ranges(c.pointer), c.code_point) << c.pointer;
  EXPECT_FALSE(gb18030_index_code_point(126 * 190));
}

// The 2022 edition of the index: 18 two-byte codes that gave private-use characters decode
// to the characters the four-byte codes already gave, and the private-use ones are gone.
TEST(Gb18030, DecodesTheCodesOfThe2022Update) {
  const struct {
    std::string input;
    char32_t code_point;
  } cases[] = {
      // vertical punctuation (U+FE11 and U+FE12 come in the opposite order of their codes)
      {"\xA6\xD9", 0xFE10}, {"\xA6\xDA", 0xFE12}, {"\xA6\xDB", 0xFE11}, {"\xA6\xDC", 0xFE13},
      {"\xA6\xDD", 0xFE14}, {"\xA6\xDE", 0xFE15}, {"\xA6\xDF", 0xFE16}, {"\xA6\xEC", 0xFE17},
      {"\xA6\xED", 0xFE18}, {"\xA6\xF3", 0xFE19},
      // CJK ideographs
      {"\xFE\x59", 0x9FB4}, {"\xFE\x61", 0x9FB5}, {"\xFE\x66", 0x9FB6}, {"\xFE\x67", 0x9FB7},
      {"\xFE\x6D", 0x9FB8}, {"\xFE\x7E", 0x9FB9}, {"\xFE\x90", 0x9FBA}, {"\xFE\xA0", 0x9FBB},
  };
  for (const auto& c : cases) {
    const std::string text = decode_gb18030(c.input);
    ASSERT_EQ(text.size(), 3u) << ::testing::PrintToString(c.input);
    const char32_t got = (static_cast<char32_t>(text[0] & 0x0F) << 12) | (static_cast<char32_t>(text[1] & 0x3F) << 6) |
                         static_cast<char32_t>(text[2] & 0x3F);
    EXPECT_EQ(got, c.code_point) << ::testing::PrintToString(c.input);
  }
}

// gb18030 reaches every BMP character through the two-byte index or through a four-byte
// pointer. The standard's exceptions: 0xA3A0 repeats U+3000, so U+E5E5 has no sequence; the
// 18 characters of the 2022 update have a two-byte and a four-byte sequence each, so the
// private-use characters their two-byte codes gave before have none. A wrong offset anywhere
// in the converted tables breaks this at once.
TEST(Gb18030, TwoAndFourByteSequencesCoverTheBmp) {
  std::map<char32_t, int> expected_count = {{0x3000, 2}, {0xE5E5, 0}};
  for (char32_t code_point = 0xFE10; code_point <= 0xFE19; ++code_point) expected_count[code_point] = 2;
  for (char32_t code_point = 0x9FB4; code_point <= 0x9FBB; ++code_point) expected_count[code_point] = 2;
  for (char32_t code_point = 0xE78D; code_point <= 0xE796; ++code_point) expected_count[code_point] = 0;
  for (char32_t code_point : {0xE81E, 0xE826, 0xE82B, 0xE82C, 0xE832, 0xE843, 0xE854, 0xE864}) {
    expected_count[code_point] = 0;
  }

  std::map<char32_t, int> reached;
  for (std::uint32_t pointer = 0; pointer < 126 * 190; ++pointer) {
    const auto code_point = gb18030_index_code_point(pointer);
    ASSERT_TRUE(code_point) << "two-byte pointer " << pointer;
    ++reached[*code_point];
  }
  for (std::uint32_t pointer = 0; pointer <= 39419; ++pointer) {
    const auto code_point = gb18030_ranges_code_point(pointer);
    ASSERT_TRUE(code_point) << "four-byte pointer " << pointer;
    ++reached[*code_point];
  }
  for (char32_t code_point = 0x80; code_point <= 0xFFFF; ++code_point) {
    if (code_point >= 0xD800 && code_point <= 0xDFFF) {
      EXPECT_EQ(reached.count(code_point), 0u) << std::hex << static_cast<std::uint32_t>(code_point);
      continue;
    }
    const auto special = expected_count.find(code_point);
    const int expected = special == expected_count.end() ? 1 : special->second;
    EXPECT_EQ(reached[code_point], expected) << std::hex << "U+" << static_cast<std::uint32_t>(code_point);
  }
}

}  // namespace
}  // namespace yeru::workspace
