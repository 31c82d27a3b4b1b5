// The answer written straight from a response must be the very text dump_json gives for the
// same value, whatever the body holds and wherever in an eight-byte word it sits.

#include "plugin_http/answer_text.hpp"

#include "core/crypto.hpp"
#include "core/json.hpp"
#include "core/utf8.hpp"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>

namespace yeru::plugin_http {
namespace {

using HeaderMap = std::map<std::string, std::string>;

// Builds the reference text the long way round, as a Json tree handed to dump_json. A binary body
// goes through base64 and is not repaired; a text body has its ill-formed UTF-8 replaced first.
std::string expected_text(int status, const HeaderMap& headers, std::string_view body, bool binary) {
  Json header_json = Json::object();
  // Names are repaired as well as values, so two names that repair to the same text would end as
  // one entry holding the later value.
  for (const auto& [name, value] : headers) header_json[to_valid_utf8(name)] = to_valid_utf8(value);
  return dump_json(Json{{"status", status},
                        {"headers", header_json},
                        {"body", binary ? base64_encode(body) : to_valid_utf8(body)}});
}

std::string every_byte() {
  std::string bytes;
  // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would not
  // end.
  for (int byte = 0; byte < 256; ++byte) bytes.push_back(static_cast<char>(byte));
  return bytes;
}

// The name doubles as the suffix of the generated test name, so it must be unique and hold
// letters, digits and underscores, nothing else.
struct AnswerCase {
  const char* name;
  // GoogleTest finds this by argument-dependent lookup and prints the case name in place of the
  // raw bytes of the struct.
  friend void PrintTo(const AnswerCase& c, std::ostream* out) { *out << c.name; }
  std::string body;
  HeaderMap headers = {};
  bool binary = false;
};

class AnswerTextTest : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(AnswerTextTest, IsWhatDumpJsonWritesForTheSameValue) {
  const AnswerCase& c = GetParam();
  const std::string text = response_answer_text(200, c.headers, c.body, c.binary);
  EXPECT_EQ(text, expected_text(200, c.headers, c.body, c.binary));
  const auto parsed = parse_json(text);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  // The body comes back unchanged just where nothing was repaired or encoded, so ill-formed and
  // binary cases rest on the comparison above.
  if (!c.binary && valid_utf8_prefix_length(c.body) == c.body.size()) {
    EXPECT_EQ((*parsed)["body"], c.body);
  }
}

// Offsets decide these cases: the backslash in "abcdefg\\12345678" is byte 7, the last of the
// first word, while the newline in the next case is byte 8, the first of the second. Bodies with a
// NUL inside state their length, since a plain literal would be cut at it.
INSTANTIATE_TEST_SUITE_P(
    Bodies, AnswerTextTest,
    ::testing::Values(
        AnswerCase{"empty", ""},
        AnswerCase{"plain_longer_than_a_word", std::string(1000, 'a') + "tail"},
        // the characters to escape at the first and last byte of a word, and in the tail
        AnswerCase{"quote_first_in_word", "\"bcdefgh12345678"},
        AnswerCase{"backslash_last_in_word", "abcdefg\\12345678"},
        AnswerCase{"newline_first_of_second_word", "abcdefgh\n2345678"},
        AnswerCase{"escape_in_short_tail", "abcdefgh12345678ab\"c\\"},
        AnswerCase{"only_escapes", "\"\\\"\\\"\\\"\\\"\\\n\r\t\b\f"},
        AnswerCase{"every_control_character", std::string("\0\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d"
                                                          "\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a"
                                                          "\x1b\x1c\x1d\x1e\x1f\x20\x7f",
                                                          34)},
        // bytes above 0x7f (whose high bit must not be taken for a control character)
        AnswerCase{"utf8_text", "é汉字😀 ascii \"quoted\" 🙂 and more text past a word"},
        AnswerCase{"ill_formed_bytes", std::string("ab\xff\xfe" "cd\xe6\xb1" "efgh\xc3\x28" "\"", 15)},
        AnswerCase{"every_byte", every_byte()},
        AnswerCase{"headers_escaped_and_sorted", "body",
                   HeaderMap{{"x-b", "tab\there"}, {"x-a", "quote \" and \\"}, {"content-type", "text/plain"}}},
        AnswerCase{"header_name_ill_formed", "body", HeaderMap{{std::string("x-\xff", 3), "v"}}},
        AnswerCase{"binary_as_base64", every_byte(), {}, true},
        AnswerCase{"binary_empty", "", {}, true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(AnswerTextStatus, StatusesOfEveryWidthAreWrittenAsNumbers) {
  // Covers one, two and three digits, with zero as the value that a digit loop can easily write as
  // nothing.
  for (const int status : {0, 7, 99, 200, 404, 999}) {
    EXPECT_EQ(response_answer_text(status, {}, "", false), expected_text(status, {}, "", false)) << status;
  }
}

}  // namespace
}  // namespace yeru::plugin_http
