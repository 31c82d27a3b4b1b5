/*
 * Checks verify_catalog, which takes the catalog bytes, a base64-encoded minisign signature file
 * and a public key, and gives the parsed catalog or an error whose beginning names the step that
 * refused. Signatures come from two sources, the minisign program and TestSigner. One test has
 * minisign accept what TestSigner signs, which gives the refusals built with TestSigner their
 * meaning. The parsing of the fetch-time record and the trimming of Unicode white space are tested
 * here as well.
 */
#include "tool_runtime/catalog_verify.hpp"

#include "core/crypto.hpp"
#include "tool_runtime/support/minisign_tool.hpp"
#include "tool_runtime/support/test_signer.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace yeru::tool_runtime {
namespace {

using testing::MinisignTool;
using testing::TestSigner;
using yeru::testing::TempFolder;

// The signed bytes for most tests here. The revoked entry lets a test see that the parsed content
// came through, and some tests alter single characters, so edits to this text have to keep them in
// place.
const std::string catalog = R"({"schemaVersion": 1, "tools": [], "revoked": ["x@1"]})";

std::string b64(const std::string& text) { return base64_encode(text); }

TEST(CatalogVerify, AcceptsWhatMinisignSignsWithAKeyItGenerated) {
  TempFolder folder;
  MinisignTool minisign(folder);
  // A machine without the program fails this test and does not skip it.
  ASSERT_TRUE(minisign.ready()) << "the minisign program is needed (scripts/install-deps.sh)";
  const std::string signature = minisign.sign(catalog);
  ASSERT_FALSE(signature.empty());
  // Served base64-encoded, with and without a line break, with blanks around it.
  for (const std::string& served : {b64(signature), b64(signature) + "\n", "  " + b64(signature) + "\r\n\t",
                                    "\xE3\x80\x80" + b64(signature) + "\xC2\xA0"}) {
    // The last form has U+3000 in front and U+00A0 behind, so removing ASCII blanks alone would
    // leave bytes that are not base64.
    const auto verified = verify_catalog(catalog, served, minisign.public_key());
    ASSERT_TRUE(verified.ok()) << verified.error();
    EXPECT_EQ(verified->revoked, std::vector<std::string>{"x@1"});
  }
}

TEST(CatalogVerify, OurTestSignaturesAreOnesMinisignAccepts) {
  TempFolder folder;
  MinisignTool minisign(folder);
  ASSERT_TRUE(minisign.ready());
  TestSigner signer;
  const std::string signature = signer.sign(catalog);
  // minisign takes the signature file as it is and the key as a file, while verify_catalog wants
  // the signature in base64 and the key as text.
  EXPECT_TRUE(minisign.verifies(catalog, signature, signer.public_key_file()));
  EXPECT_TRUE(verify_catalog(catalog, b64(signature), signer.public_key()).ok());
  // Both refuse one changed byte.
  std::string changed = catalog;
  // Index 2 is the first letter of schemaVersion, after the brace and the quote.
  changed[2] = 'S';
  EXPECT_FALSE(minisign.verifies(changed, signature, signer.public_key_file()));
  EXPECT_FALSE(verify_catalog(changed, b64(signature), signer.public_key()).ok());
}

TEST(CatalogVerify, SignatureLinesMayEndInCrLf) {
  TestSigner signer;
  // The line ends are inside the encoded file, so trimming around the base64 text does not remove
  // them; the reader of the signature lines has to cope with the carriage returns.
  const auto verified = verify_catalog(catalog, b64(signer.sign(catalog, TestSigner::Form::prehashed, "\r\n")),
                                       signer.public_key());
  EXPECT_TRUE(verified.ok()) << verified.error();
}

struct Refusal {
  const char* name;
  friend void PrintTo(const Refusal& c, std::ostream* out) { *out << c.name; }
  std::string catalog_bytes;
  std::string signature_text;
  std::string key;
  std::string error;  // the start of the error text
};

class CatalogVerifyRefusalTest : public ::testing::TestWithParam<Refusal> {};

TEST_P(CatalogVerifyRefusalTest, RefusesWithTheStepsText) {
  const auto& c = GetParam();
  const auto verified = verify_catalog(c.catalog_bytes, c.signature_text, c.key);
  ASSERT_FALSE(verified.ok());
  // Only the beginning is compared: it identifies the step, and what follows is that step's own
  // detail.
  EXPECT_TRUE(verified.error().starts_with(c.error)) << verified.error();
}

std::vector<Refusal> refusals() {
  static const TestSigner signer;
  // Needs a key pair different from the first signer's, or the other_key row would verify.
  static const TestSigner other;
  const std::string good = signer.sign(catalog);
  std::string tampered = catalog;
  tampered.replace(tampered.find("x@1"), 1, "y");  // one byte changed: still a valid document
  std::string truncated = b64(good);
  // Base64 of 4n characters is cut to 2n. The row needs an odd n, so that the text ends inside a
  // group of four and fails in decoding, not in a later step.
  truncated.resize(truncated.size() / 2);
  // A signature file whose base64 needs padding, sent without it; and one whose last
  // character carries bits the canonical form leaves zero.
  std::string padded_file = good;
  // Base64 has no `=` exactly when the input length is divisible by 3. Each round signs with a
  // comment one letter longer, and of two neighbouring lengths at most one is divisible by 3, so
  // the loop ends quickly.
  for (std::string comment = "t"; b64(padded_file).find('=') == std::string::npos; comment += "t") {
    padded_file = signer.sign(catalog, TestSigner::Form::prehashed, "\n", comment);
  }
  const std::string unpadded = b64(padded_file).substr(0, b64(padded_file).find('='));
  std::string loose_bits = b64(padded_file);
  char& last = loose_bits[loose_bits.find('=') - 1];
  // The character before the padding has at least two unused low bits, all zero, so its value is a
  // multiple of 4 and the next value decodes to the same bytes. The next character code is also
  // the next base64 value there: Y becomes Z, 8 becomes 9. A lenient decoder would accept the
  // result, so the row proves the strict check.
  last = last == 'A' ? 'B' : static_cast<char>(last + 1);
  // This document and the next are signed correctly below, so the signature cannot be what refuses
  // them.
  const std::string schema2 = R"({"schemaVersion": 2, "tools": []})";
  const std::string not_json = "{\"schemaVersion\": 1,";
  std::string bad_lines = good;
  // Overwrites the nine letters of `untrusted` with nine others, so the rest of the file keeps its
  // place.
  bad_lines.replace(0, 9, "trusted!!");  // the first line is no untrusted comment
  // The 42 x bytes have the length of a real minisign key, 2 for the algorithm, 8 for the key id
  // and 32 for the key, so only the algorithm is wrong. Changing the trusted comment is refused
  // because minisign's second signature covers it.
  return {
      {"bad_public_key", catalog, b64(good), "not a key", "目录公钥无效: "},
      {"public_key_of_other_algorithm", catalog, b64(good), b64(std::string(42, 'x')), "目录公钥无效: "},
      {"truncated_signature", catalog, truncated, signer.public_key(), "目录签名 base64 无效: "},
      {"without_padding", catalog, unpadded, signer.public_key(), "目录签名 base64 无效: "},
      {"non_canonical_bits", catalog, loose_bits, signer.public_key(), "目录签名 base64 无效: "},
      {"not_base64", catalog, "*" + b64(good), signer.public_key(), "目录签名 base64 无效: "},
      {"not_utf8", catalog, b64("\xff\xfe garbage"), signer.public_key(), "目录签名不是 UTF-8: "},
      {"not_a_signature_file", catalog, b64("hello\n"), signer.public_key(), "目录签名无效: "},
      {"first_line_wrong", catalog, b64(bad_lines), signer.public_key(), "目录签名无效: "},
      {"tampered_catalog", tampered, b64(good), signer.public_key(), "目录验签失败: "},
      {"other_key", catalog, b64(other.sign(catalog)), signer.public_key(), "目录验签失败: "},
      {"legacy_form", catalog, b64(signer.sign(catalog, TestSigner::Form::legacy)), signer.public_key(),
       "目录验签失败: "},
      {"trusted_comment_changed", catalog,
       b64(std::string(good).replace(good.find("timestamp"), 9, "timeStamp")), signer.public_key(),
       "目录验签失败: "},
      {"not_json", not_json, b64(signer.sign(not_json)), signer.public_key(), "目录 JSON 无效: "},
      {"schema_two", schema2, b64(signer.sign(schema2)), signer.public_key(), "目录 schemaVersion 2 高于宿主支持的 1"},
  };
}

INSTANTIATE_TEST_SUITE_P(Steps, CatalogVerifyRefusalTest, ::testing::ValuesIn(refusals()),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(CatalogVerify, LegacySignaturesFromMinisignAreRefused) {
  TempFolder folder;
  MinisignTool minisign(folder);
  ASSERT_TRUE(minisign.ready());
  // The second argument asks minisign for the older form, which signs the catalog itself and not
  // its hash. The legacy_form row covers the same rule with TestSigner, but only by the start of
  // the error.
  const std::string legacy = minisign.sign(catalog, true);
  ASSERT_FALSE(legacy.empty());
  const auto verified = verify_catalog(catalog, b64(legacy), minisign.public_key());
  ASSERT_FALSE(verified.ok());
  EXPECT_EQ(verified.error(), "目录验签失败: legacy signatures (not pre-hashed) are not accepted");
}

TEST(CatalogVerify, SchemaVersionsZeroAndOnePass) {
  TestSigner signer;
  for (const std::string document : {R"({"schemaVersion": 0, "tools": []})", R"({"schemaVersion": 1, "tools": []})"}) {
    // Each document needs a signature of its own, as it covers the exact bytes.
    EXPECT_TRUE(verify_catalog(document, b64(signer.sign(document)), signer.public_key()).ok()) << document;
  }
}

// One fetch-time record and its expected result. Zero and none differ: an absent key is a valid
// record with time 0, a malformed one is an error.
struct MetaCase {
  const char* text;
  std::optional<std::uint64_t> fetched_at;  // none: refused
};

TEST(CatalogMeta, ReadsTheFetchTime) {
  const MetaCase cases[] = {
      {R"({"fetchedAt":1797000000})", 1797000000},
      {"{}", 0},                                             // absent: 0
      {R"({"fetchedAt": 5, "other": [1]})", 5},              // other keys ignored
      {" {\"fetchedAt\":18446744073709551615}\n", 18446744073709551615ull},
      {R"({"fetchedAt": -1})", std::nullopt},                 // negative
      {R"({"fetchedAt": 1.5})", std::nullopt},                // fractional
      {R"({"fetchedAt": 1, "fetchedAt": 2})", std::nullopt},  // twice
      {R"({"fetchedAt": null})", std::nullopt},
      {"{} x", std::nullopt},
      {"not json", std::nullopt},
      {"[]", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_catalog_meta(c.text);
    EXPECT_EQ(parsed.ok(), c.fetched_at.has_value()) << c.text;
    // Both sides are checked before the dereference, so a mismatch is reported above and the loop
    // goes on to the next case.
    if (parsed.ok() && c.fetched_at) {
      EXPECT_EQ(*parsed, *c.fetched_at) << c.text;
    }
  }
}

TEST(CatalogVerify, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_unicode_space(" \t\r\n abc \n"), "abc");
  // The literals are split because a hex escape takes every hex digit that follows: without the
  // break, the a would become part of the escape before it.
  EXPECT_EQ(trim_unicode_space("\xE3\x80\x80" "a b" "\xE2\x80\xA8"), "a b");  // ideographic space, line separator
  EXPECT_EQ(trim_unicode_space("\xE2\x80\x8B" "a"), "\xE2\x80\x8B" "a");      // zero-width space is no white space
  // A byte that is not valid UTF-8 is no white space and stays.
  EXPECT_EQ(trim_unicode_space("a\xff"), "a\xff");
  EXPECT_EQ(trim_unicode_space("   "), "");
}

}  // namespace
}  // namespace yeru::tool_runtime
