/*
 * Checks the application context from two sides: built over the bundle embedded in the program,
 * and over a one-file bundle made in memory. The first pins exact values of the configuration and
 * icon, the second shows that the icon may be missing. The last test goes past the context and
 * asks the resolver directly for file types and for text the entry page must contain.
 */
#include "bundle_builder.hpp"
#include "config/embedded_bundle.hpp"

#include <gtest/gtest.h>

namespace yeru::config {
namespace {

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(AppContext, BuiltOverTheEmbeddedBundle) {
  auto context = make_app_context();
  ASSERT_TRUE(context) << context.error();
  EXPECT_EQ(context->descriptor.identifier, "com.yeru.editor");
  EXPECT_EQ(context->descriptor.main_window.window_spec.url, "index.html");
  EXPECT_EQ(context->package.version, (SemanticVersion{0, 1, 17, "", ""}));
  EXPECT_EQ(context->authority.grants().size(), 141u);
  EXPECT_EQ(context->authority.url_scopes().size(), 11u);
  ASSERT_TRUE(context->default_window_icon);
  const auto& icon = *context->default_window_icon;
  EXPECT_EQ(icon.width, 192u);
  EXPECT_EQ(icon.height, 192u);
  // Four bytes per pixel, row after row. The size is asserted, not just expected, because the two
  // reads below index into the buffer.
  ASSERT_EQ(icon.rgba.size(), 192u * 192u * 4u);
  EXPECT_EQ(icon.rgba[3], 0) << "the corner is transparent";
  // Row 96, column 40 is pixel 96 * 192 + 40 = 18472, so its alpha byte is at 18472 * 4 + 3 =
  // 73891.
  EXPECT_EQ(icon.rgba[(96u * 192u + 40u) * 4u + 3u], 255) << "the tile is opaque";
}

TEST(AppContext, ABundleWithoutAnIconStillGivesAContext) {
  auto built = bundle::build_bundle({{"/index.html", Bytes{'x'}}});
  ASSERT_TRUE(built);
  auto context = build_app_context(built->view());
  ASSERT_TRUE(context) << context.error();
  EXPECT_FALSE(context->default_window_icon);
  EXPECT_TRUE(asset_bundle_get(context->bundle, "/index.html"));
}

// The placeholder pages that the build embeds: each window's page, the service worker, the
// manifest and the script the entry page loads.
TEST(EmbeddedBundle, HoldsThePagesTheWindowsAndTheLanShareRelyOn) {
  const std::pair<const char*, const char*> files[] = {
      {"/index.html", "text/html"},
      {"/splash.html", "text/html"},
      {"/capture.html", "text/html"},
      {"/sw.js", "text/javascript"},
      {"/style-recovery.js", "text/javascript"},
      {"/manifest.webmanifest", "application/manifest+json"},
      {"/icons/icon-192.png", "image/png"},
  };
  for (const auto& [key, mime] : files) {
    const auto asset = resolve_bundle_asset(key);
    ASSERT_TRUE(asset) << key;
    EXPECT_EQ(asset->key, key);
    EXPECT_EQ(asset->mime_type, mime) << key;
  }
  EXPECT_EQ(resolve_bundle_asset("/notes/today")->key, "/index.html");

  const auto index = text_of(resolve_bundle_asset("/")->bytes);
  // Needles are matched as literal text, single quotes included, so the same name in double quotes
  // would not count.
  for (const char* needle : {"window.__YERU__", "'reveal_main_window'", "'heartbeat'", "'process_started_ms'",
                             "/style-recovery.js", "supplied"}) {
    EXPECT_NE(index.find(needle), std::string::npos) << needle;
  }
  auto manifest = parse_json(text_of(resolve_bundle_asset("/manifest.webmanifest")->bytes));
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ((*manifest)["name"], "Yeru");
}

}  // namespace
}  // namespace yeru::config
