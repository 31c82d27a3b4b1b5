// The streaming strict reader: it takes exactly the documents the tree reader takes, hands
// its reader the parts in order at their depth, and names the key repeated first.

#include "core/strict_json.hpp"
#include "core/strict_json_stream.hpp"

#include <gtest/gtest.h>

#include <string>

namespace yeru {
namespace {

// Writes down each part it is handed: "{0" an object opened at depth 0, "k1:a" a key, "s1:x" a
// string, "v1" another value, "}0" a container closed, leaving 0 open.
class Recorder final : public StrictJsonStream {
 public:
  explicit Recorder(std::size_t max_depth = 128) : StrictJsonStream(max_depth) {}
  std::string parts;

 private:
  void on_open(bool object, std::size_t depth) override { add((object ? "{" : "[") + std::to_string(depth)); }
  void on_close(std::size_t depth) override { add("}" + std::to_string(depth)); }
  void on_key(std::string& key, std::size_t depth) override { add("k" + std::to_string(depth) + ":" + key); }
  void on_string(std::string& value, std::size_t depth) override { add("s" + std::to_string(depth) + ":" + value); }
  void on_other_value(std::size_t depth) override { add("v" + std::to_string(depth)); }
  void add(const std::string& part) { parts += (parts.empty() ? "" : " ") + part; }
};

// Both readers agree on every document: the grammar's corners, its escapes, UTF-8, blanks.
TEST(StrictJsonStream, TakesExactlyWhatTheTreeReaderTakes) {
  const std::string texts[] = {
      // values of every kind, with and without blanks
      R"( {"a" : 1 , "b":[true,false,null,"x",-0,0.5,1e9,-2.5E-3,1E+2]} )", "[]", "{}", "\"\"", "0", "-1", "null",
      " \t\r\n[ ]\n", R"([[[]],{},{"":{}}])",
      // numbers the grammar refuses
      "01", "-", "1.", ".5", "1e", "1e+", "+1", "0x1", "1.5.2", "--1", "Infinity", "NaN",
      // literals, whole or not
      "tru", "nulls", "True", "[true false]",
      // escapes and surrogate pairs
      R"("\"\\\/\b\f\n\r\t\u0041\u00e9\u20ac\ud83d\ude00\u0000")", R"("\x")", R"("\u12")", R"("\u12G4")",
      R"("\ud800")", R"("\udc00")", R"("\ud800\u0041")", R"("\ud800x")", R"("\ud83d\ude00\udc00")",
      // UTF-8 and control bytes in strings
      "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"", "\"\xFF\"", "\"\xC3\"", "\"\xC0\xAF\"", "\"\xED\xA0\x80\"",
      "\"\xF4\x90\x80\x80\"", "\"a\x01\"", "\"a\nb\"", "\"\x7F\"",
      // structure
      "", " ", "[", "]", "{", R"({"a"})", R"({"a":})", R"({"a" 1})", R"({1:2})", R"({"a":1,})", "[1,]", "[,1]",
      "[1 2]", R"({"a":1]})", "[1}", R"({"a":1}})", "[1] x", "[1][2]", "\"a\" \"b\"", "{\"a\":1}\x00",
      // keys that are equal only once their escapes are read, and keys that only look alike
      R"({"a":1,"\u0061":2})", R"({"é":1,"\u00e9":2})", R"({"k":1,"K":2,"k ":3})",
      // the same key in different objects
      R"([{"k":1},{"k":1}])", R"({"k":{"k":{"k":1}}})", R"({"x":{"k":1},"k":{"x":1}})",
  };
  for (const auto& text : texts) {
    Recorder recorder;
    const auto streamed = recorder.read(text);
    const auto tree = parse_json_strict(text);
    EXPECT_EQ(streamed.ok(), tree.ok()) << "[" << text << "] streamed: " << (streamed ? "ok" : streamed.error())
                                        << "; tree: " << (tree ? "ok" : tree.error());
  }
}

TEST(StrictJsonStream, HandsThePartsInOrderAtTheirDepth) {
  const struct {
    std::string text;
    std::string parts;
  } cases[] = {
      {R"({"a":[1,"x",{}],"b":"\u00e9"})", "{0 k1:a [1 v2 s2:x {2 }2 }1 k1:b s1:é }0"},
      {"[[[]]]", "[0 [1 [2 }2 }1 }0"},
      {R"("top")", "s0:top"},
  };
  for (const auto& c : cases) {
    Recorder recorder;
    const auto read = recorder.read(c.text);
    ASSERT_TRUE(read) << c.text << ": " << read.error();
    EXPECT_EQ(recorder.parts, c.parts) << c.text;
  }
}

TEST(StrictJsonStream, NamesTheKeyRepeatedFirstAndBoundsTheDepth) {
  const struct {
    std::string text;
    std::size_t max_depth;
    std::string error;
  } cases[] = {
      {R"({"b":1,"a":1,"a":2,"b":2})", 128, "duplicate key `a`"},
      {R"({"b":1,"a":1,"b":2,"a":2})", 128, "duplicate key `b`"},
      {R"({"k":1,"\u006b":2})", 128, "duplicate key `k`"},
      {R"({"x":[{"y":{},"y":{}}],"x":1})", 128, "duplicate key `y`"},
      {R"({"x":[{"y":{}}],"x":1})", 128, "duplicate key `x`"},
      {"[[]]", 1, "the document is nested too deeply"},
      {R"({"a":{}})", 1, "the document is nested too deeply"},
  };
  for (const auto& c : cases) {
    Recorder recorder(c.max_depth);
    const auto read = recorder.read(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error(), c.error) << c.text;
  }
  Recorder exactly_deep_enough(2);
  EXPECT_TRUE(exactly_deep_enough.read("[[]]"));
}

// Repeated keys are found among many, in an object that holds objects of keys of their own.
TEST(StrictJsonStream, FindsARepeatedKeyAmongManyInNestedObjects) {
  std::string text = "{";
  for (int i = 0; i < 50000; ++i) text += "\"k" + std::to_string(i) + "\":{\"k" + std::to_string(i) + "\":1,\"z\":2},";
  Recorder whole;
  EXPECT_TRUE(whole.read(text + R"("last":1})"));
  Recorder repeated;
  const auto read = repeated.read(text + R"("k49999":1})");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "duplicate key `k49999`");
}

}  // namespace
}  // namespace yeru
