// The one-pass catalog reader against the detailed reader: whatever the one-pass reader takes,
// the detailed reader takes too and reads into the same catalog; whatever the detailed reader
// refuses, the one-pass reader leaves to it.

#include "tool_runtime/detail/catalog_readers.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace yeru::tool_runtime {
namespace {

using detail::read_catalog_document;
using detail::read_catalog_in_one_pass;

// Every field of a catalog, so that two catalogs compare as text and differ readably.
std::string describe(const Catalog& catalog) {
  std::ostringstream out;
  const auto list = [&](const std::vector<std::string>& items) {
    out << "[";
    for (const auto& item : items) out << "<" << item << ">";
    out << "]";
  };
  const auto optional = [&](const std::optional<std::string>& text) { out << (text ? "<" + *text + ">" : "none"); };
  out << "schema " << catalog.schema_version << " revoked ";
  list(catalog.revoked);
  for (const ToolEntry& tool : catalog.tools) {
    out << "\ntool <" << tool.id << "> <" << tool.name << "> <" << tool.version << "> <" << tool.license << "> <"
        << tool.risk << "> ";
    optional(tool.min_app_version);
    out << " <" << tool.resolve << "> ";
    optional(tool.min_version);
    list(tool.system_names);
    list(tool.allowed_env);
    for (const auto& [key, platform] : tool.platforms) {
      out << "\n  <" << key << "> <" << platform.url << "> ";
      list(platform.fallback_urls);
      out << " <" << platform.sha256 << "> " << platform.size << " <" << platform.archive << "> <" << platform.entry
          << "> ";
      list(platform.base_args);
    }
  }
  return out.str();
}

// The one-pass reader may decline anything; what it answers must be what the detailed reader
// answers, and what the detailed reader refuses it must decline.
::testing::AssertionResult readers_agree(const std::string& text) {
  const auto quick = read_catalog_in_one_pass(text);
  const auto detailed = read_catalog_document(text);
  if (!quick) return ::testing::AssertionSuccess();
  if (!detailed) {
    return ::testing::AssertionFailure() << "the one-pass reader took what the detailed reader refuses ("
                                         << detailed.error() << "):\n" << text;
  }
  if (describe(*quick) != describe(*detailed)) {
    return ::testing::AssertionFailure() << "the readers differ:\n" << describe(*quick) << "\n---\n"
                                         << describe(*detailed) << "\n---\n" << text;
  }
  return ::testing::AssertionSuccess();
}

// A catalog with every field, nulls, defaults left out, unknown members of every kind,
// escapes, characters beyond ASCII and a platform key given twice.
const std::string full_catalog = R"({
  "schemaVersion": 1, "updatedAt": "2026-01-02T03:04:05Z", "extra": {"a": [1, -2, true, false, null, {"b": "c"}]},
  "tools": [
    {"id": "t\u00e9", "name": "N\"\\\/\b\f\n\r\t \ud83d\ude00 é 中", "version": "1.0", "license": "MIT",
     "risk": "execute", "minAppVersion": null, "minVersion": "0.9", "systemNames": ["t", "t2"], "allowedEnv": [],
     "unknown": -123456789012345678, "platforms": {
       "linux-x64": {"url": "https://m.test/a.tar.gz", "fallbackUrls": ["https://f.test/a"], "sha256": "ab",
                     "size": 18446744073709551615, "archive": "tar.gz", "entry": "bin/t", "baseArgs": ["-x"],
                     "more": "x", "more": 0},
       "linux-x64": {"url": "u2", "sha256": "cd", "size": 0, "archive": "zip", "entry": "a/b/c"},
       "": {"url": "", "sha256": "", "size": 7, "archive": "", "entry": "e"}}},
    {"id": "second", "name": "", "version": "v", "license": "l", "risk": "r", "resolve": "system",
     "minAppVersion": "1", "platforms": {}}
  ],
  "revoked": ["a@1", "b@2"]
}
)";

TEST(CatalogReaders, BothReadAFullCatalogAlike) {
  ASSERT_TRUE(read_catalog_in_one_pass(full_catalog).has_value());
  const auto detailed = read_catalog_document(full_catalog);
  ASSERT_TRUE(detailed.ok()) << detailed.error();
  EXPECT_TRUE(readers_agree(full_catalog));
  EXPECT_EQ(detailed->tools[0].name, "N\"\\/\b\f\n\r\t \xF0\x9F\x98\x80 é 中");
  EXPECT_EQ(detailed->tools[0].platforms.at("linux-x64").entry, "a/b/c");  // the later member
  EXPECT_EQ(detailed->tools[1].resolve, "system");
  // The snapshot built into the program is read in one pass too.
  EXPECT_TRUE(read_catalog_in_one_pass(builtin_catalog_text()).has_value());
  EXPECT_TRUE(readers_agree(std::string(builtin_catalog_text())));
}

struct DeclinedCase {
  const char* name;
  friend void PrintTo(const DeclinedCase& c, std::ostream* out) { *out << c.name; }
  std::string document;
  bool detailed_takes;  // the detailed reader still reads it
};

class CatalogOnePassDeclines : public ::testing::TestWithParam<DeclinedCase> {};

// Forms the one-pass reader leaves to the detailed reader, which reads or refuses them.
TEST_P(CatalogOnePassDeclines, AndParseCatalogAnswersAsTheDetailedReader) {
  const std::string& text = GetParam().document;
  EXPECT_FALSE(read_catalog_in_one_pass(text).has_value());
  const auto detailed = read_catalog_document(text);
  EXPECT_EQ(detailed.ok(), GetParam().detailed_takes) << (detailed ? describe(*detailed) : detailed.error());
  const auto parsed = parse_catalog(text);
  ASSERT_EQ(parsed.ok(), detailed.ok());
  if (parsed) {
    EXPECT_EQ(describe(*parsed), describe(*detailed));
  } else {
    EXPECT_EQ(parsed.error(), detailed.error());
  }
}

const std::string empty_tools = R"({"schemaVersion": 1, "tools": [])";

INSTANTIATE_TEST_SUITE_P(
    Forms, CatalogOnePassDeclines,
    ::testing::Values(
        // read by the detailed reader
        DeclinedCase{"byte_order_mark", "\xEF\xBB\xBF" + empty_tools + "}", true},
        DeclinedCase{"fraction_in_unknown_member", empty_tools + R"(, "x": 1.5})", true},
        DeclinedCase{"exponent_in_unknown_member", empty_tools + R"(, "x": 1e3})", true},
        DeclinedCase{"nineteen_digits_in_unknown_member", empty_tools + R"(, "x": 1234567890123456789})", true},
        DeclinedCase{"negative_zero_version", R"({"schemaVersion": -0, "tools": []})", true},
        DeclinedCase{"deep_unknown_member", empty_tools + R"(, "x": )" + std::string(60, '[') + std::string(60, ']') + "}",
                     true},
        // refused by both
        DeclinedCase{"trailing_text", empty_tools + "} x", false},
        DeclinedCase{"trailing_comma", empty_tools + ",}", false},
        DeclinedCase{"leading_zero", empty_tools + R"(, "x": 01})", false},
        DeclinedCase{"raw_control_character", empty_tools + ", \"x\": \"a\tb\"}", false},
        DeclinedCase{"invalid_utf8", empty_tools + ", \"x\": \"\xC3\x28\"}", false},
        DeclinedCase{"overlong_utf8", empty_tools + ", \"x\": \"\xC0\xAF\"}", false},
        DeclinedCase{"lone_surrogate", empty_tools + R"(, "x": "\ud800"})", false},
        DeclinedCase{"low_surrogate_first", empty_tools + R"(, "x": "\udc00\ud800"})", false},
        DeclinedCase{"bad_escape", empty_tools + R"(, "x": "\q"})", false},
        DeclinedCase{"float_overflow", empty_tools + R"(, "x": 1e999})", false},
        DeclinedCase{"too_deep", empty_tools + R"(, "x": )" + std::string(70, '[') + std::string(70, ']') + "}", false},
        DeclinedCase{"schema_over_u32", R"({"schemaVersion": 4294967296, "tools": []})", false},
        DeclinedCase{"size_over_u64", R"({"schemaVersion": 1, "tools": [{"id": "t", "name": "n", "version": "v",
            "license": "l", "risk": "r", "platforms": {"x": {"url": "u", "sha256": "s", "size": 18446744073709551616,
            "archive": "zip", "entry": "e"}}}]})", false},
        DeclinedCase{"escaped_duplicate_key", R"({"schemaVersion": 1, "tools": [], "t\u006fols": []})", false},
        DeclinedCase{"unplain_escaped_id", R"({"schemaVersion": 1, "tools": [{"id": "a\/b", "name": "n",
            "version": "v", "license": "l", "risk": "r", "platforms": {}}]})", false},
        DeclinedCase{"nul_in_entry", R"({"schemaVersion": 1, "tools": [{"id": "t", "name": "n", "version": "v",
            "license": "l", "risk": "r", "platforms": {"x": {"url": "u", "sha256": "s", "size": 1,
            "archive": "zip", "entry": "a\u0000b"}}}]})", false},
        DeclinedCase{"empty", "", false},
        DeclinedCase{"not_closed", empty_tools, false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Every small damage to a full catalog, at every place: the readers never disagree.
TEST(CatalogReaders, NeverDisagreeOnADamagedCatalog) {
  const std::vector<std::string> replacements{"", "\"", "\\", "{", "}", "[", "]", ",", ":", "0", "9", "-", "x",
                                              " ", "n", "\xC3", "\x80", std::string(1, '\0'), "\\u", "/", "."};
  int taken = 0;
  for (std::size_t at = 0; at < full_catalog.size(); ++at) {
    for (const auto& replacement : replacements) {
      for (const bool insert : {false, true}) {
        std::string damaged = full_catalog;
        damaged.replace(at, insert ? 0 : 1, replacement);
        ASSERT_TRUE(readers_agree(damaged)) << "at " << at;
        if (read_catalog_in_one_pass(damaged)) ++taken;
      }
    }
  }
  // Damage in white space, inside strings and in unknown members still reads: the comparison
  // above covered documents both readers take, not only refusals.
  EXPECT_GT(taken, 1000);
}

}  // namespace
}  // namespace yeru::tool_runtime
