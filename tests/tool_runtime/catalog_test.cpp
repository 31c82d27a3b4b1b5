/*
 * Checks the parsing of a tool catalog document and the process-wide catalog that lookups read.
 * Small builders assemble JSON text, parse_catalog turns it into a Catalog or into an error that
 * says where the text is wrong, and install_catalog makes a parsed one current for
 * current_catalog, find_catalog_tool and is_tool_revoked. Documents that must be refused run as
 * one parameterized table that looks for a part of the error text. The current catalog is shared
 * by the whole process, so a test that installs one holds a RestoreSnapshot; another test expects
 * to start from the built-in entries.
 */
#include "tool_runtime/catalog.hpp"

#include "tool_runtime/tool_policy.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <thread>
#include <vector>

namespace yeru::tool_runtime {
namespace {

// Installs the snapshot again at the end, so tests that replace the current catalog leave
// the process as they found it.
struct RestoreSnapshot {
  // Runs on every way out of a test, also after a failed ASSERT returns early. The parse result is
  // dereferenced without a check, so this relies on the built-in text being valid, which the first
  // test asserts.
  ~RestoreSnapshot() { install_catalog(*parse_catalog(builtin_catalog_text())); }
};

// The entry goes into the JSON text unescaped, so a quote or backslash in it would change the
// document. The other values are fillers: a two-letter sha256 parses, so the parser does not
// insist on the length of a real digest.
std::string platform_json(std::string_view entry = "bin/tool") {
  return R"({"url": "https://m.test/a.tar.gz", "sha256": "ab", "size": 12, "archive": "tar.gz", "entry": ")" +
         std::string(entry) + R"("})";
}

// Extra text is spliced in between risk and platforms and must end with its own comma. Passing
// `"id": "u", ` therefore gives an entry with two ids, which the refusal table uses. The only
// platform is linux-x64.
std::string tool_json(std::string_view id = "tool", std::string_view extra = "") {
  return R"({"id": ")" + std::string(id) +
         R"(", "name": "Tool", "version": "1.0", "license": "MIT", "risk": "execute", )" + std::string(extra) +
         R"("platforms": {"linux-x64": )" + platform_json() + "}}";
}

// Takes the tools as comma-joined objects without the brackets, so an empty string gives an empty
// array. As in tool_json, the extra members need a trailing comma because tools follows them.
std::string catalog_json(std::string_view tools, std::string_view extra = "") {
  return R"({"schemaVersion": 1, )" + std::string(extra) + R"("tools": [)" + std::string(tools) + "]}";
}

// Pins the built-in text value by value, so a new tool release in that text means new versions,
// sizes and paths here as well.
TEST(Catalog, TheSnapshotHoldsNeovimForSixPlatforms) {
  const auto snapshot = parse_catalog(builtin_catalog_text());
  // Has to be an ASSERT: the lines below dereference the result, which holds no catalog after a
  // failure.
  ASSERT_TRUE(snapshot.ok()) << snapshot.error();
  EXPECT_EQ(snapshot->schema_version, 1u);
  EXPECT_TRUE(snapshot->revoked.empty());
  ASSERT_EQ(snapshot->tools.size(), 1u);
  const ToolEntry& neovim = snapshot->tools[0];
  EXPECT_EQ(neovim.id, "neovim");
  EXPECT_EQ(neovim.name, "Neovim");
  EXPECT_EQ(neovim.version, "0.12.7");
  EXPECT_EQ(neovim.license, "Apache-2.0 AND Vim");
  EXPECT_EQ(neovim.risk, "execute");
  EXPECT_EQ(neovim.min_app_version, "0.3.14");
  EXPECT_EQ(neovim.resolve, "prefer-system");
  EXPECT_EQ(neovim.min_version, "0.10.0");
  EXPECT_EQ(neovim.system_names, std::vector<std::string>{"nvim"});
  EXPECT_EQ(neovim.allowed_env, std::vector<std::string>{"NVIM_APPNAME"});
  // The count comes first because at() throws for a missing key, which would end the test with a
  // less helpful message.
  ASSERT_EQ(neovim.platforms.size(), 6u);
  const PlatformEntry& linux = neovim.platforms.at("linux-x64");
  EXPECT_EQ(linux.archive, "tar.gz");
  EXPECT_EQ(linux.entry, "nvim-linux-x86_64/bin/nvim");
  EXPECT_EQ(linux.size, 11409691u);
  // Only the scheme and the end of the address are pinned, so the host may change without touching
  // this test.
  EXPECT_TRUE(linux.url.starts_with("https://"));
  EXPECT_TRUE(linux.url.ends_with("/github-release/neovim/neovim/LatestRelease/nvim-linux-x86_64.tar.gz"));
  ASSERT_EQ(linux.fallback_urls.size(), 1u);
  EXPECT_TRUE(linux.fallback_urls[0].ends_with("/tools/neovim/0.12.7/nvim-linux-x86_64.tar.gz"));
  // A SHA-256 digest has 32 bytes, which is 64 hexadecimal digits.
  EXPECT_EQ(linux.sha256.size(), 64u);
  EXPECT_EQ(linux.base_args, (std::vector<std::string>{"-N", "--embed", "--cmd", "let g:yeru=1"}));
  EXPECT_EQ(neovim.platforms.at("windows-x64").entry, "nvim-win64/bin/nvim.exe");
  EXPECT_EQ(neovim.platforms.at("darwin-arm64").size, 9596369u);
  // Two-space indentation, as published.
  EXPECT_NE(builtin_catalog_text().find("\n  \"tools\": [\n    {\n      \"id\": \"neovim\""), std::string_view::npos);
}

TEST(Catalog, DefaultsFillWhatAnEntryLeavesOut) {
  // minVersion is given as null while minAppVersion is left out, and both must read as no value.
  // Null is not accepted everywhere: for resolve and systemNames the refusal table expects an
  // error.
  const auto catalog = parse_catalog(catalog_json(tool_json("t", R"("minVersion": null, )")));
  ASSERT_TRUE(catalog.ok()) << catalog.error();
  EXPECT_TRUE(catalog->revoked.empty());
  const ToolEntry& tool = catalog->tools[0];
  EXPECT_EQ(tool.resolve, "prefer-system");
  EXPECT_EQ(tool.min_version, std::nullopt);
  EXPECT_EQ(tool.min_app_version, std::nullopt);
  EXPECT_TRUE(tool.system_names.empty());
  EXPECT_TRUE(tool.allowed_env.empty());
  EXPECT_TRUE(tool.platforms.at("linux-x64").fallback_urls.empty());
  EXPECT_TRUE(tool.platforms.at("linux-x64").base_args.empty());
}

// Uses the largest values of both integer types, 2^64 - 1 for size and 2^32 - 1 for the schema
// version. A size that passed through a double would be rounded and fail the comparison.
TEST(Catalog, KeepsSixtyFourBitSizesAndUnknownKeysAreIgnoredEverywhere) {
  // An unknown key may even appear twice, here once as an array and once as null. The duplicate
  // check covers only the keys the record defines.
  const std::string platform = R"({"url": "u", "sha256": "s", "size": 18446744073709551615, "archive": "zip",
      "entry": "a/b.exe", "extra": [1, 2], "extra": null})";
  const std::string tool = R"({"id": "t", "name": "n", "version": "v", "license": "l", "risk": "r", "x": {},
      "platforms": {"linux-x64": )" + platform + "}}";
  // Puts revoked after tools, so the members are read whatever their order.
  const auto catalog = parse_catalog(R"({"schemaVersion": 4294967295, "updatedAt": "a", "updatedAt": "b",
      "tools": [)" + tool + R"(], "revoked": ["t@v"]})");
  ASSERT_TRUE(catalog.ok()) << catalog.error();
  EXPECT_EQ(catalog->schema_version, 4294967295u);
  EXPECT_EQ(catalog->tools[0].platforms.at("linux-x64").size, 18446744073709551615ull);
  EXPECT_EQ(catalog->revoked, std::vector<std::string>{"t@v"});
}

// Platform names are keys of a map and not fields of a record, so a repeat replaces the earlier
// value where a repeated field such as id is refused.
TEST(Catalog, ARepeatedPlatformKeyKeepsTheLaterMember) {
  const std::string tool = R"({"id": "t", "name": "n", "version": "v", "license": "l", "risk": "r",
      "platforms": {"linux-x64": )" + platform_json("first") + R"(, "linux-x64": )" + platform_json("second") + "}}";
  const auto catalog = parse_catalog(catalog_json(tool));
  ASSERT_TRUE(catalog.ok()) << catalog.error();
  EXPECT_EQ(catalog->tools[0].platforms.at("linux-x64").entry, "second");
}

// One document that must be refused. The name becomes part of the test's name, so it has to be
// unique in the table and made of letters, digits and underscores.
struct RefusedCase {
  const char* name;
  // GoogleTest finds this by argument-dependent lookup and prints the name in its messages in
  // place of the raw bytes of the struct.
  friend void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }
  std::string document;
  std::string error;  // a part of the error text
};

class CatalogRefusalTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(CatalogRefusalTest, RefusesTheWholeDocument) {
  const auto catalog = parse_catalog(GetParam().document);
  ASSERT_FALSE(catalog.ok());
  // A substring is enough, so a row can pin just the path, the rule or the position it is about.
  EXPECT_NE(catalog.error().find(GetParam().error), std::string::npos) << catalog.error();
}

// Positions are matched by their first digit. In tools_twice the second key covers columns 35 to
// 41, and `column 4` is also found in `column 41`. The number rows sit one past a limit:
// 4294967296 is 2^32 and 18446744073709551616 is 2^64. The path rows show two different rules: an
// id or version may hold no slash at all, while an entry may have several parts as long as it is
// relative and no part is empty or climbs up.
INSTANTIATE_TEST_SUITE_P(
    Rules, CatalogRefusalTest,
    ::testing::Values(
        // required keys, tested after the whole object, in the record's order
        RefusedCase{"no_schema_version", R"({"tools": []})", "missing field `schemaVersion` at line 1 column 1"},
        RefusedCase{"no_tools", R"({"schemaVersion": 1})", "missing field `tools`"},
        RefusedCase{"no_platforms", catalog_json(R"({"id": "t", "name": "n", "version": "v", "license": "l",
            "risk": "r"})"), "tools[0]: missing field `platforms`"},
        RefusedCase{"no_sha256", catalog_json(R"({"id": "t", "name": "n", "version": "v", "license": "l",
            "risk": "r", "platforms": {"x": {"url": "u", "size": 1, "archive": "zip", "entry": "e"}}})"),
                    "tools[0].platforms.x: missing field `sha256`"},
        // a defined key twice
        RefusedCase{"tools_twice", R"({"schemaVersion": 1, "tools": [], "tools": []})",
                    "duplicate field `tools` at line 1 column 4"},
        RefusedCase{"id_twice", catalog_json(tool_json("t", R"("id": "u", )")), "tools[0]: duplicate field `id`"},
        // wrong types, null included
        RefusedCase{"schema_negative", R"({"schemaVersion": -1, "tools": []})",
                    "schemaVersion: invalid value: integer `-1`, expected u32"},
        RefusedCase{"schema_fraction", R"({"schemaVersion": 1.5, "tools": []})",
                    "invalid type: floating point `1.5`, expected u32"},
        RefusedCase{"schema_too_big", R"({"schemaVersion": 4294967296, "tools": []})", "expected u32"},
        RefusedCase{"size_as_string", catalog_json(R"({"id": "t", "name": "n", "version": "v", "license": "l",
            "risk": "r", "platforms": {"x": {"url": "u", "sha256": "s", "size": "12", "archive": "zip",
            "entry": "e"}}})"), "size: invalid type: string \"12\", expected u64"},
        RefusedCase{"size_over_64_bits", catalog_json(R"({"id": "t", "name": "n", "version": "v", "license": "l",
            "risk": "r", "platforms": {"x": {"url": "u", "sha256": "s", "size": 18446744073709551616,
            "archive": "zip", "entry": "e"}}})"), "expected u64"},
        RefusedCase{"system_names_null", catalog_json(tool_json("t", R"("systemNames": null, )")),
                    "systemNames: invalid type: null, expected a sequence"},
        RefusedCase{"resolve_null", catalog_json(tool_json("t", R"("resolve": null, )")),
                    "resolve: invalid type: null, expected a string"},
        RefusedCase{"revoked_number", catalog_json("", R"("revoked": [1], )"), "revoked[0]: invalid type: integer `1`"},
        RefusedCase{"tools_object", R"({"schemaVersion": 1, "tools": {}})", "tools: invalid type: a map"},
        RefusedCase{"not_an_object", "[]", "invalid type: a sequence, expected struct Catalog"},
        // the document itself
        RefusedCase{"trailing_text", catalog_json("") + " x", "parse error at line 1"},
        RefusedCase{"not_json", "{\"schemaVersion\": 1,\n  \"tools\": [}", "line 2"},
        RefusedCase{"too_deep", std::string(100, '[') + std::string(100, ']'), "nested too deeply"},
        // values that become paths
        RefusedCase{"id_climbs", catalog_json(tool_json("..")), "tools[0].id: must be one plain name"},
        RefusedCase{"id_with_slash", catalog_json(tool_json("a/b")), "must be one plain name"},
        RefusedCase{"id_empty", catalog_json(tool_json("")), "must be one plain name"},
        RefusedCase{"entry_climbs", catalog_json(R"({"id": "t", "name": "n", "version": "v", "license": "l",
            "risk": "r", "platforms": {"x": )" + platform_json("bin/../../x") + "}}"), "entry: must be a relative path"},
        RefusedCase{"entry_absolute", catalog_json(R"({"id": "t", "name": "n", "version": "v", "license": "l",
            "risk": "r", "platforms": {"x": )" + platform_json("/bin/x") + "}}"), "entry: must be a relative path"},
        RefusedCase{"entry_empty_part", catalog_json(R"({"id": "t", "name": "n", "version": "v", "license": "l",
            "risk": "r", "platforms": {"x": )" + platform_json("bin//x") + "}}"), "entry: must be a relative path"},
        RefusedCase{"version_with_slash", catalog_json(R"({"id": "t", "name": "n", "version": "1/2", "license": "l",
            "risk": "r", "platforms": {}})"), "tools[0].version: must be one plain name"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Catalog, CopiesStayAsTheyWereWhenANewCatalogIsInstalled) {
  RestoreSnapshot restore;
  // Held by value on purpose: a reference into the current catalog could not show that a copy
  // survives the next install.
  const Catalog before = current_catalog();
  ASSERT_EQ(before.tools.at(0).id, "neovim");  // a fresh process starts with the snapshot
  std::string second = tool_json("first");
  // Six is the length of the name with both quotes, so the second entry differs from the first in
  // its name only and the lookup below can tell them apart.
  second.replace(second.find("\"Tool\""), 6, "\"Later\"");
  install_catalog(*parse_catalog(catalog_json(tool_json("first") + "," + second)));
  EXPECT_EQ(before.tools.at(0).id, "neovim");
  const Catalog after = current_catalog();
  ASSERT_EQ(after.tools.size(), 2u);
  // Two entries with one id: lookups find the first.
  const auto found = find_catalog_tool("first");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->name, "Tool");
  // Installing replaces the whole catalog and does not merge, so the built-in entry is gone until
  // restore runs.
  EXPECT_FALSE(find_catalog_tool("neovim").has_value());
}

// Four readers copy the current catalog while this thread swaps two others in. The two differ in
// both length and ids, so a mixture of them would match neither accepted shape.
TEST(Catalog, ConcurrentReadersSeeAWholeCatalog) {
  RestoreSnapshot restore;
  const Catalog one = *parse_catalog(catalog_json(tool_json("a")));
  const Catalog two = *parse_catalog(catalog_json(tool_json("b") + "," + tool_json("c")));
  std::atomic<bool> stop{false};
  // Readers only count what they see, and the check happens once on the main thread after they
  // have ended.
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!stop) {
        const Catalog copy = current_catalog();
        // Neovim is accepted too, because a reader may start before the first install and still
        // find the snapshot.
        const bool whole = (copy.tools.size() == 1 && (copy.tools[0].id == "a" || copy.tools[0].id == "neovim")) ||
                           (copy.tools.size() == 2 && copy.tools[0].id == "b" && copy.tools[1].id == "c");
        if (!whole) ++torn;
      }
    });
  }
  // Even rounds install one and odd rounds two, so the last round, 1999, leaves two in place.
  for (int i = 0; i < 2000; ++i) install_catalog(i % 2 == 0 ? one : two);
  // Must come before the joins, since the readers loop until they see it. They also use locals of
  // this test by reference, and destroying a thread that was not joined ends the process, so
  // nothing may return between start and join.
  stop = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(torn.load(), 0);
}

TEST(Catalog, PlatformEntryIsLookedUpByThisBuildsKey) {
#if defined(__aarch64__)
  EXPECT_EQ(platform_key(), "linux-arm64");
#else
  EXPECT_EQ(platform_key(), "linux-x64");
#endif
  const auto catalog = parse_catalog(catalog_json(tool_json("t")));
  ASSERT_TRUE(catalog.ok());
  // A copy, as the parsed catalog is const and the platforms are changed below.
  ToolEntry tool = catalog->tools[0];
  // tool_json offers linux-x64 only, so the successful lookup is skipped on an arm64 build. The
  // missing case below runs on both.
  if (platform_key() == "linux-x64") {
    const auto entry = current_platform_entry(tool);
    ASSERT_TRUE(entry.ok()) << entry.error();
    EXPECT_EQ(entry->entry, "bin/tool");
  }
  tool.platforms.clear();
  // The map is not empty but holds a key that neither build uses, so the error must come from the
  // lookup of the key and not from an empty map.
  tool.platforms.emplace("windows-x64", PlatformEntry{});
  const auto missing = current_platform_entry(tool);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "tool_unavailable: t 当前平台没有产物");
}

TEST(Catalog, RevokedEntriesAreMatchedExactlyByIdAndVersion) {
  RestoreSnapshot restore;
  // Both revoked entries have the form id@version, and the installed list stays the same for all
  // three checks; only the tool's version changes.
  install_catalog(*parse_catalog(catalog_json(tool_json("t"), R"("revoked": ["t@1.0", "T@2.0"], )")));
  ToolEntry tool = *find_catalog_tool("t");
  EXPECT_TRUE(is_tool_revoked(tool));
  tool.version = "2.0";
  EXPECT_FALSE(is_tool_revoked(tool));  // "T@2.0" differs in case
  tool.version = "1.0 ";
  EXPECT_FALSE(is_tool_revoked(tool));
}

}  // namespace
}  // namespace yeru::tool_runtime
