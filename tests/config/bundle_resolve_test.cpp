/*
 * Follows a request path to the file that answers it. The path is percent-decoded and its
 * components joined into a key; if that key is not stored, the page suffixes are tried and finally
 * the entry page. The found key, not the requested path, then decides the MIME type and whether
 * the security policy is attached and the text repaired. The fixture shares one bundle among its
 * tests, while tests that need other contents build their own.
 */
#include "bundle_builder.hpp"
#include "config/bundle_resolve.hpp"
#include "config/descriptor.hpp"

#include <gtest/gtest.h>

namespace yeru::config {
namespace {

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

class BundleResolve : public ::testing::Test {
 protected:
  // Runs once for all tests of the fixture, so they must treat the bundle as read-only. It owns
  // s_built until TearDownTestSuite deletes it.
  static void SetUpTestSuite() {
    auto built = bundle::build_bundle({
        {"/index.html", bytes_of("<p>entry</p>")},
        {"/splash.html", bytes_of("<p>splash</p>")},
        {"/docs/index.html", bytes_of("<p>docs</p>")},
        {"/assets/app-1a2b3c4d.js", bytes_of("export {}")},
        {"/assets/style-AbCd_-12.css", bytes_of("body{}")},
        {"/sw.js", bytes_of("self")},
        {"/manifest.webmanifest", bytes_of("{}")},
        {"/bad.html", bytes_of("a\xff" "b")},
    });
    ASSERT_TRUE(built) << built.error();
    s_built = new bundle::BuiltBundle(std::move(*built));
  }
  static void TearDownTestSuite() {
    delete s_built;
    s_built = nullptr;
  }
  static AssetBundle bundle() { return s_built->view(); }

  static bundle::BuiltBundle* s_built;
};
bundle::BuiltBundle* BundleResolve::s_built = nullptr;

TEST_F(BundleResolve, RequestPathsFindTheirFileOrFallBackToTheEntryPage) {
  struct Case {
    const char* path;
    const char* key;
  };
  // For "/docs/" the empty last component vanishes, leaving "/docs"; neither that nor "/docs.html"
  // is stored, so "/docs/index.html" answers. In "/a/../splash.html" the ".." is not resolved, so
  // the key matches nothing and the entry page answers although "/splash.html" exists.
  const Case cases[] = {
      // the entry page in its four spellings
      {"/index.html", "/index.html"},
      {"/index.html/", "/index.html"},
      {"/", "/index.html"},
      {"", "/index.html"},
      // routes of the front end and files that do not exist answer with the entry page
      {"/notes/today", "/index.html"},
      {"/assets/missing-00000000.js", "/index.html"},
      {"/SPLASH.html", "/index.html"},
      {"/a/../splash.html", "/index.html"},
      // the ".html" and "/index.html" tries
      {"/splash", "/splash.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      // percent escapes are decoded first
      {"/%73plash.html", "/splash.html"},
      {"/assets/app%2D1a2b3c4d.js", "/assets/app-1a2b3c4d.js"},
      // a leading "/" is optional; "\" separates like "/"; empty and "." components vanish
      {"assets/app-1a2b3c4d.js", "/assets/app-1a2b3c4d.js"},
      {"//splash.html", "/splash.html"},
      {"/assets\\style-AbCd_-12.css", "/assets/style-AbCd_-12.css"},
      {"/./assets//app-1a2b3c4d.js", "/assets/app-1a2b3c4d.js"},
  };
  for (const auto& c : cases) {
    const auto asset = resolve_bundle_asset(bundle(), c.path);
    ASSERT_TRUE(asset) << c.path;
    // A fallback also counts as found, so only the key tells a real hit from the entry page.
    EXPECT_EQ(asset->key, c.key) << c.path;
  }
}

TEST_F(BundleResolve, PagesCarryTheSecurityPolicyAndEveryFileItsMimeType) {
  struct Case {
    const char* path;
    const char* mime;
    bool page;
  };
  // "/splash" has no extension of its own, so its "text/html" shows that the type comes from the
  // key that was found.
  const Case cases[] = {
      {"/index.html", "text/html", true},
      {"/splash", "text/html", true},
      {"/assets/app-1a2b3c4d.js", "text/javascript", false},
      {"/assets/style-AbCd_-12.css", "text/css", false},
      {"/sw.js", "text/javascript", false},
      {"/manifest.webmanifest", "application/manifest+json", false},
  };
  for (const auto& c : cases) {
    const auto asset = resolve_bundle_asset(bundle(), c.path);
    ASSERT_TRUE(asset) << c.path;
    EXPECT_EQ(asset->mime_type, c.mime) << c.path;
    if (c.page) {
      EXPECT_EQ(asset->security_policy, std::string(production_security_policy)) << c.path;
    } else {
      EXPECT_FALSE(asset->security_policy) << c.path;
    }
  }
  const auto script = resolve_bundle_asset(bundle(), "/assets/app-1a2b3c4d.js");
  // A file that is not a page is delivered byte for byte.
  EXPECT_EQ(script->bytes, bytes_of("export {}"));
}

TEST_F(BundleResolve, PageBytesAreRepairedToValidText) {
  const auto page = resolve_bundle_asset(bundle(), "/bad.html");
  ASSERT_TRUE(page);
  // The invalid byte becomes the three bytes of U+FFFD, so 3 bytes grow to 5. The literal is split
  // because "b" is a hex digit and would otherwise be read as part of the escape.
  EXPECT_EQ(page->bytes, bytes_of("a\xef\xbf\xbd" "b"));
}

TEST(BundleResolveWithoutEntryPage, UnknownPathsAreNotFoundButFilesStillAre) {
  // With no "/index.html" stored the last fallback has nothing to give, but the ".html" try still
  // finds "/splash.html".
  auto built = bundle::build_bundle({{"/splash.html", bytes_of("s")}});
  ASSERT_TRUE(built);
  EXPECT_FALSE(resolve_bundle_asset(built->view(), "/notes/today"));
  EXPECT_FALSE(resolve_bundle_asset(built->view(), "/"));
  EXPECT_TRUE(resolve_bundle_asset(built->view(), "/splash"));
}

TEST(AssetKeyFromPath, ComponentsAreJoinedUnderOneRoot) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "/"},
      {"/", "/"},
      {"index.html", "/index.html"},
      {"a/b", "/a/b"},
      {"a\\b", "/a/b"},
      {"./a//b/.", "/a/b"},
      {"\\\\a\\.\\b\\", "/a/b"},
      {"../x", "/../x"},          // ".." stays: it can only miss
      {"a/../b", "/a/../b"},
  };
  for (const auto& [path, key] : cases) EXPECT_EQ(asset_key_from_path(path), key) << path;
}

TEST(MimeTypeForKey, ByExtensionIgnoringCase) {
  // Only the last extension counts, so ".d.ts" is judged as "ts". A name with an unknown extension
  // or none gets "application/octet-stream".
  const std::pair<const char*, const char*> cases[] = {
      {"/a.js", "text/javascript"},
      {"/a.mjs", "text/javascript"},
      {"/a.HTML", "text/html"},
      {"/a.css", "text/css"},
      {"/a.json", "application/json"},
      {"/manifest.webmanifest", "application/manifest+json"},
      {"/icons/a.png", "image/png"},
      {"/a.webp", "image/webp"},
      {"/a.svg", "image/svg+xml"},
      {"/sdk/yeru-plugin-sdk.d.ts", "text/plain"},
      {"/robots.txt", "text/plain"},
      {"/pdfjs/cmaps/UniGB-UCS2-H.bcmap", "application/octet-stream"},
      {"/_headers", "application/octet-stream"},
      {"/dir.js/file", "application/octet-stream"},  // the extension is the file name's
  };
  for (const auto& [key, mime] : cases) EXPECT_EQ(mime_type_for_key(key), mime) << key;
}

// Request paths decode valid escapes (either case) and keep every other "%" as written, so
// files whose names hold a "%" are found too.
TEST(BundleResolvePercentEscapes, ValidEscapesOnly) {
  auto built = bundle::build_bundle({
      {"/Ab.txt", bytes_of("1")},
      {"/\xe4\xb8\xad.txt", bytes_of("2")},
      {"/%zz.txt", bytes_of("3")},
      {"/%4.txt", bytes_of("4")},
      {"/100%.txt", bytes_of("5")},
      {"/%A.txt", bytes_of("6")},
      {"/index.html", bytes_of("<p>entry</p>")},
  });
  ASSERT_TRUE(built) << built.error();
  // In "/%%41.txt" the first "%" is not followed by two hex digits and stays, then "%41" becomes
  // "A". The result "%A" is not decoded a second time.
  const std::pair<const char*, const char*> cases[] = {
      {"/%41%62.txt", "/Ab.txt"},
      {"/%e4%b8%AD.txt", "/\xe4\xb8\xad.txt"},
      {"/%zz.txt", "/%zz.txt"},
      {"/%4.txt", "/%4.txt"},
      {"/100%.txt", "/100%.txt"},
      {"/%%41.txt", "/%A.txt"},
  };
  for (const auto& [path, key] : cases) {
    const auto asset = resolve_bundle_asset(built->view(), path);
    ASSERT_TRUE(asset) << path;
    // The bundle has an entry page, so a wrongly decoded path would still be answered; comparing
    // keys exposes it.
    EXPECT_EQ(asset->key, key) << path;
  }
}

}  // namespace
}  // namespace yeru::config
