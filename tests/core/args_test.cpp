/*
 * Feeds JSON argument bodies to read_arg and compares the outcome, flattened to one line of text,
 * with an expected string. A table row carries a body, a reader made by reads and the expected
 * text; the parameterised test wraps the body in a command call, runs the reader and compares.
 * Values that were read are turned back into JSON, so kinds as different as a boolean and a list
 * of records fit one table type. The plain tests at the end cover a raw byte payload, the
 * arg_string_map reader and the length of error messages.
 */
#include "core/args.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace yeru {
namespace {

// A record with the three kinds of member a record may hold.
struct Bookmark {
  static constexpr std::string_view record_name = "Bookmark";
  std::string title;
  std::uint32_t level = 0;
  std::optional<double> top;

  // Fields are asked for by position and by name, because a record may arrive as an array or as an
  // object. The index must match the place in the array form: ["T",3,0.5] gives title "T", level 3
  // and top 0.5. Only top may be left out, since it is read as an optional; without level the
  // whole record is refused.
  static Result<Bookmark> from_record(const RecordFields& fields) {
    auto title = TRY(fields.get<std::string>(0, "title"));
    const auto level = TRY(fields.get<std::uint32_t>(1, "level"));
    const auto top = TRY(fields.get<std::optional<double>>(2, "top"));
    return Bookmark{std::move(title), level, top};
  }
};

Json to_json(const Bookmark& b) {
  // An absent top is written as null rather than left out, so the expected texts always show three
  // members.
  return Json{{"title", b.title}, {"level", b.level}, {"top", b.top ? Json(*b.top) : Json()}};
}

// A single Bookmark goes to the plain overload above, which wins over this template. Optionals are
// unwrapped first and call back into to_json, so an empty one becomes null. Lists of Bookmark are
// built item by item because the JSON library has no conversion of its own for that struct. Other
// kinds go straight to the Json constructor.
template <class T>
Json to_json(const T& value) {
  if constexpr (is_optional_kind<T>) {
    return value ? to_json(*value) : Json();
  } else if constexpr (std::is_same_v<T, std::vector<Bookmark>>) {
    Json list = Json::array();
    for (const auto& item : value) list.push_back(to_json(item));
    return list;
  } else {
    return Json(value);
  }
}

// Reads the argument `key` of kind T and writes the outcome as "ok <json>" or "err <reason>".
template <class T>
std::function<std::string(const CommandArgs&)> reads(std::string key) {
  // The key is captured by value because the reader is stored in a table row and runs long after
  // reads has returned. Wrapping it in std::function hides T, which lets rows for different kinds
  // share one field type.
  return [key](const CommandArgs& args) {
    auto result = read_arg<T>(args, key);
    if (!result) return "err " + result.error();
    return "ok " + to_json(*result).dump();
  };
}

// The body must be well-formed JSON, since a parse error would throw here instead of reaching
// read_arg. It need not be an object: one rejected row passes an array.
CommandArgs call_with(std::string_view body) { return CommandArgs{"demo_command", Json::parse(body)}; }

// Spells out the key "x" and the command name used by call_with, so a change to either must be
// made here too.
const std::string prefix = "err invalid argument `x` for command `demo_command`: ";

struct ArgCase {
  const char* what;
  const char* body;
  std::function<std::string(const CommandArgs&)> read;
  std::string expected;
};

class ArgumentKinds : public ::testing::TestWithParam<ArgCase> {};

TEST_P(ArgumentKinds, ReadsOrRejectsWithTheReason) {
  const auto& c = GetParam();
  EXPECT_EQ(c.read(call_with(c.body)), c.expected) << c.what;
}

// Integer rows sit on the edges of their range: 0 and 4294967295 for u32, 18446744073709551615 for
// u64. An absent key and an explicit null both read as an empty optional. A string map comes out
// sorted by key, so a body with "b" first still gives "a" first. A record is written in the fixed
// order of its struct, whatever order the body used, and unknown members are dropped.
INSTANTIATE_TEST_SUITE_P(
    Accepted, ArgumentKinds,
    ::testing::Values(
        ArgCase{"string", R"({"x":"héllo"})", reads<std::string>("x"), R"(ok "héllo")"},
        ArgCase{"empty string is a string", R"({"x":""})", reads<std::string>("x"), R"(ok "")"},
        ArgCase{"boolean", R"({"x":false})", reads<bool>("x"), "ok false"},
        ArgCase{"u32 lower bound", R"({"x":0})", reads<std::uint32_t>("x"), "ok 0"},
        ArgCase{"u32 upper bound", R"({"x":4294967295})", reads<std::uint32_t>("x"), "ok 4294967295"},
        ArgCase{"u64 upper bound", R"({"x":18446744073709551615})", reads<std::uint64_t>("x"),
                "ok 18446744073709551615"},
        ArgCase{"double takes an integer", R"({"x":3})", reads<double>("x"), "ok 3.0"},
        ArgCase{"double takes a fraction", R"({"x":-1.5})", reads<double>("x"), "ok -1.5"},
        ArgCase{"optional absent", R"({})", reads<std::optional<std::string>>("x"), "ok null"},
        ArgCase{"optional null", R"({"x":null})", reads<std::optional<std::uint32_t>>("x"), "ok null"},
        ArgCase{"optional present", R"({"x":true})", reads<std::optional<bool>>("x"), "ok true"},
        ArgCase{"string list", R"({"x":["a","b"]})", reads<std::vector<std::string>>("x"), R"(ok ["a","b"])"},
        ArgCase{"empty string list", R"({"x":[]})", reads<std::vector<std::string>>("x"), "ok []"},
        ArgCase{"bytes", R"({"x":[0,127,255]})", reads<Bytes>("x"), "ok [0,127,255]"},
        ArgCase{"string map", R"({"x":{"b":"2","a":"1"}})", reads<StringMap>("x"), R"(ok {"a":"1","b":"2"})"},
        ArgCase{"empty string map", R"({"x":{}})", reads<StringMap>("x"), "ok {}"},
        ArgCase{"optional string map absent", R"({})", reads<std::optional<StringMap>>("x"), "ok null"},
        ArgCase{"optional string map null", R"({"x":null})", reads<std::optional<StringMap>>("x"), "ok null"},
        ArgCase{"record as object, extra member ignored",
                R"({"x":{"level":2,"title":"T","extra":1}})", reads<Bookmark>("x"),
                R"(ok {"title":"T","level":2,"top":null})"},
        ArgCase{"record as array", R"({"x":["T",3,0.5]})", reads<Bookmark>("x"),
                R"(ok {"title":"T","level":3,"top":0.5})"},
        ArgCase{"record list mixing both forms", R"({"x":[{"title":"a","level":1},["b",2]]})",
                reads<std::vector<Bookmark>>("x"),
                R"(ok [{"title":"a","level":1,"top":null},{"title":"b","level":2,"top":null}])"},
        ArgCase{"members that are not read are ignored", R"({"x":"v","y":1,"X":2})", reads<std::string>("x"),
                R"(ok "v")"}));

// The messages separate two failures. A JSON value of the wrong kind is an "invalid type", and
// this includes 1.0 for a u32, because a number written as a float is never taken as an integer.
// An integer outside the range is an "invalid value", such as 4294967296 for u32. One past the u64
// limit no longer fits an integer when parsed, so it arrives as a float and is reported as a type
// error. An optional forgives only absence and null: -1 is still refused. Errors inside a
// container name the place first, as in "element 1" or "member `a`".
INSTANTIATE_TEST_SUITE_P(
    Rejected, ArgumentKinds,
    ::testing::Values(
        ArgCase{"absent required key", R"({})", reads<std::string>("x"), prefix + "missing required key"},
        ArgCase{"keys are case-sensitive", R"({"X":"v"})", reads<std::string>("x"), prefix + "missing required key"},
        ArgCase{"null for a required string", R"({"x":null})", reads<std::string>("x"),
                prefix + "invalid type: null, expected a string"},
        ArgCase{"number for a string", R"({"x":5})", reads<std::string>("x"),
                prefix + "invalid type: integer `5`, expected a string"},
        ArgCase{"string for a boolean", R"({"x":"true"})", reads<bool>("x"),
                prefix + R"(invalid type: string "true", expected a boolean)"},
        ArgCase{"u32 above range", R"({"x":4294967296})", reads<std::uint32_t>("x"),
                prefix + "invalid value: integer `4294967296`, expected u32"},
        ArgCase{"u32 negative", R"({"x":-1})", reads<std::optional<std::uint32_t>>("x"),
                prefix + "invalid value: integer `-1`, expected u32"},
        ArgCase{"u32 fraction", R"({"x":1.5})", reads<std::optional<std::uint32_t>>("x"),
                prefix + "invalid type: floating point `1.5`, expected u32"},
        ArgCase{"u32 written as a float", R"({"x":1.0})", reads<std::uint32_t>("x"),
                prefix + "invalid type: floating point `1.0`, expected u32"},
        ArgCase{"u64 negative", R"({"x":-9223372036854775808})", reads<std::uint64_t>("x"),
                prefix + "invalid value: integer `-9223372036854775808`, expected u64"},
        ArgCase{"u64 beyond 64 bits", R"({"x":18446744073709551616})", reads<std::uint64_t>("x"),
                prefix + "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
        ArgCase{"string for a double", R"({"x":"1"})", reads<double>("x"),
                prefix + R"(invalid type: string "1", expected f64)"},
        ArgCase{"string list holding a number", R"({"x":["a",1]})", reads<std::vector<std::string>>("x"),
                prefix + "element 1: invalid type: integer `1`, expected a string"},
        ArgCase{"string list null", R"({"x":null})", reads<std::vector<std::string>>("x"),
                prefix + "invalid type: null, expected a sequence"},
        ArgCase{"byte above 255", R"({"x":[1,256]})", reads<Bytes>("x"),
                prefix + "element 1: invalid value: integer `256`, expected u8"},
        ArgCase{"negative byte", R"({"x":[-1]})", reads<Bytes>("x"),
                prefix + "element 0: invalid value: integer `-1`, expected u8"},
        ArgCase{"string for bytes", R"({"x":"AAEC"})", reads<Bytes>("x"),
                prefix + R"(invalid type: string "AAEC", expected a sequence)"},
        ArgCase{"string map null", R"({"x":null})", reads<StringMap>("x"),
                prefix + "invalid type: null, expected a map"},
        ArgCase{"string map absent", R"({})", reads<StringMap>("x"), prefix + "missing required key"},
        ArgCase{"string map with a number", R"({"x":{"a":1}})", reads<StringMap>("x"),
                prefix + "member `a`: invalid type: integer `1`, expected a string"},
        ArgCase{"optional string map with a number", R"({"x":{"a":null}})", reads<std::optional<StringMap>>("x"),
                prefix + "member `a`: invalid type: null, expected a string"},
        ArgCase{"record missing a field", R"({"x":{"title":"T"}})", reads<Bookmark>("x"),
                prefix + "missing field `level` of record Bookmark"},
        ArgCase{"record array too short", R"({"x":["T"]})", reads<Bookmark>("x"),
                prefix + "missing field `level` of record Bookmark"},
        ArgCase{"record field of the wrong kind", R"({"x":{"title":"T","level":"2"}})", reads<Bookmark>("x"),
                prefix + R"(field `level`: invalid type: string "2", expected u32)"},
        ArgCase{"record that is a string", R"({"x":"T"})", reads<Bookmark>("x"),
                prefix + R"(invalid type: string "T", expected record Bookmark)"},
        ArgCase{"record list with a bad element", R"({"x":[{"title":"a","level":1},{"title":"b"}]})",
                reads<std::vector<Bookmark>>("x"), prefix + "element 1: missing field `level` of record Bookmark"},
        ArgCase{"record list null", R"({"x":null})", reads<std::vector<Bookmark>>("x"),
                prefix + "invalid type: null, expected a sequence"},
        ArgCase{"arguments that are not an object", R"(["x"])", reads<std::string>("x"),
                prefix + "missing required key"}));

TEST(ArgumentReading, RawBytePayloadIsRefusedNamingTheKeyAndCommand) {
  const CommandArgs args{"secret_set", Bytes{1, 2, 3}};
  // Even an optional argument fails here: a payload without named arguments is an error and must
  // not pass as an absent key.
  auto value = read_arg<std::optional<std::string>>(args, "service");
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error(),
            "invalid argument `service` for command `secret_set`: the call carries raw bytes instead of a JSON "
            "object of arguments");
}

// Null and absence are both refused, unlike with an optional map, while an empty object is
// accepted.
TEST(ArgumentReading, StringMapReaderIsTheRequiredKind) {
  EXPECT_TRUE(arg_string_map(call_with(R"({"env":{}})"), "env"));
  EXPECT_FALSE(arg_string_map(call_with(R"({"env":null})"), "env"));
  EXPECT_FALSE(arg_string_map(call_with(R"({})"), "env"));
}

// Reading the string as a boolean forces an error that quotes it. The fixed opening of the message
// takes 49 characters, so staying under 200 is possible only if the 500-character value is cut.
TEST(ArgumentReading, LongStringValuesAreShortenedInMessages) {
  const std::string body = R"({"x":")" + std::string(500, 'a') + R"("})";
  auto value = read_arg<bool>(call_with(body), "x");
  ASSERT_FALSE(value);
  EXPECT_LT(value.error().size(), 200u);
}

}  // namespace
}  // namespace yeru
