#include "config/build_settings.hpp"
#include "config/descriptor.hpp"
#include "core/crypto.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace yeru::config {
namespace {

TEST(Descriptor, SecurityPoliciesHaveTheirExactLengths) {
  EXPECT_EQ(production_security_policy.size(), 377u);
  EXPECT_EQ(development_security_policy.size(), 506u);
}

// The development policy is the production one with loopback sources added to five
// directives; taking them out again must give the production policy back.
TEST(Descriptor, DevelopmentPolicyOnlyAddsLoopbackSources) {
  std::string policy(development_security_policy);
  for (const std::string added : {" http://127.0.0.1:*", " ws://127.0.0.1:*"}) {
    for (auto at = policy.find(added); at != std::string::npos; at = policy.find(added)) policy.erase(at, added.size());
  }
  EXPECT_EQ(policy, production_security_policy);
}

TEST(Descriptor, MainWindowIsHiddenCentredAndLoadsTheEntryPage) {
  const auto definition = main_window_definition();
  const auto& window_spec = definition.window_spec;
  EXPECT_EQ(window_spec.label, "main");
  EXPECT_EQ(window_spec.url, "index.html");
  EXPECT_EQ(window_spec.title, "Yeru");
  EXPECT_EQ(window_spec.width, 1200);
  EXPECT_EQ(window_spec.height, 760);
  EXPECT_EQ(window_spec.min_width, 900);
  EXPECT_EQ(window_spec.min_height, 600);
  EXPECT_TRUE(window_spec.center);
  EXPECT_FALSE(window_spec.visible);
  EXPECT_EQ(window_spec.background_color, (framework::Rgba{0xFB, 0xFA, 0xF5, 255}));
  // Kept at the format's defaults.
  EXPECT_TRUE(window_spec.resizable && window_spec.maximizable && window_spec.minimizable && window_spec.closable && window_spec.decorations);
  EXPECT_TRUE(window_spec.focused && window_spec.shadow && window_spec.drag_drop_enabled);
  EXPECT_FALSE(window_spec.transparent || window_spec.always_on_top || window_spec.skip_taskbar);
  // Descriptor keys for title bars of other desktops.
  EXPECT_TRUE(definition.create_at_start);
  EXPECT_EQ(definition.title_bar_style, TitleBarStyle::overlay);
  EXPECT_TRUE(definition.hidden_title);
  EXPECT_EQ(definition.traffic_light_position, (LogicalPosition{18, 18}));
}

TEST(Descriptor, IdentityDevelopmentSettingsAndIcons) {
  auto descriptor = build_app_descriptor();
  ASSERT_TRUE(descriptor) << descriptor.error();
  EXPECT_EQ(descriptor->identifier, "com.yeru.editor");
  EXPECT_EQ(descriptor->product_name, "Yeru");
  EXPECT_EQ(descriptor->version, "0.1.17");
  EXPECT_EQ(descriptor->security_policy, production_security_policy);
  EXPECT_EQ(descriptor->development_url->serialize(), "http://127.0.0.1:5180/");
  EXPECT_EQ(descriptor->development_url->port(), 5180);
  EXPECT_EQ(descriptor->frontend_dist, "../dist");
  EXPECT_EQ(descriptor->bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                                "icons/128x128@2x.png", "icons/icon.icns",
                                                                "icons/icon.ico"}));
}

TEST(Descriptor, PluginSettingsForDeepLinksAndTheUpdater) {
  const auto plugins = plugin_settings();
  EXPECT_EQ(plugins.dump(),
            R"({"deep-link":{"desktop":{"schemes":["yeru"]},"mobile":[{"appLink":false,"scheme":["yeru"]}]},)"
            R"("updater":{"endpoints":["https://)" +
                std::string(build_settings().download_host) + R"(/updates/free.json"],"pubkey":")" +
                std::string(build_settings().updater_public_key) + R"("}})");
  auto endpoint = parse_web_url(updater_endpoint());
  ASSERT_TRUE(endpoint);
  EXPECT_EQ(endpoint->scheme(), "https");
  EXPECT_EQ(endpoint->path(), "/updates/free.json");
}

// 152 base64 characters of a minisign public-key file: a comment line naming the key id in 16
// hex digits, then 56 base64 characters of the 42-byte record (algorithm "Ed", the key id
// little-endian, the 32-byte Ed25519 key), each line ending in a line feed.
TEST(Descriptor, UpdaterKeyHasTheMinisignPublicKeyForm) {
  const auto text = build_settings().updater_public_key;
  ASSERT_EQ(text.size(), 152u);
  auto decoded = base64_decode(text);
  ASSERT_TRUE(decoded);
  const std::string file(decoded->begin(), decoded->end());
  const std::string comment = "untrusted comment: minisign public key ";
  ASSERT_EQ(file.substr(0, comment.size()), comment);
  const auto first_end = file.find('\n');
  ASSERT_EQ(first_end, comment.size() + 16);
  const std::string key_id_hex = file.substr(comment.size(), 16);
  EXPECT_EQ(key_id_hex.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  const std::string record_line = file.substr(first_end + 1);
  ASSERT_EQ(record_line.size(), 57u);
  ASSERT_EQ(record_line.back(), '\n');
  auto record = base64_decode(record_line.substr(0, 56));
  ASSERT_TRUE(record);
  ASSERT_EQ(record->size(), 42u);
  EXPECT_EQ((*record)[0], 'E');
  EXPECT_EQ((*record)[1], 'd');
  std::string id_from_record;
  for (int i = 9; i >= 2; --i) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", (*record)[static_cast<std::size_t>(i)]);
    id_from_record += hex;
  }
  EXPECT_EQ(id_from_record, key_id_hex);
}

TEST(Descriptor, PackageIdentityHoldsTheParsedVersion) {
  auto package = build_package_identity();
  ASSERT_TRUE(package);
  EXPECT_EQ(package->name, "Yeru");
  EXPECT_EQ(package->version, (SemanticVersion{0, 1, 17, "", ""}));
  EXPECT_EQ(package->authors, "Yeru");
  EXPECT_EQ(package->description, "A WYSIWYG Markdown editor");
  EXPECT_EQ(package->package_name, "yeru");
}

TEST(SemanticVersion, ParsesTheStandardFormAndRefusesOthers) {
  EXPECT_EQ(*parse_semantic_version("1.22.333-beta.2+build.7"), (SemanticVersion{1, 22, 333, "beta.2", "build.7"}));
  EXPECT_EQ(*parse_semantic_version("0.0.0+001"), (SemanticVersion{0, 0, 0, "", "001"}));
  const char* bad[] = {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.3-", "1.2.3-01", "1.2.3+", "1.2.3-a..b",
                       "v1.2.3", "1.2.3 ", "1.-2.3", "99999999999999999999.0.0"};
  for (const char* text : bad) EXPECT_FALSE(parse_semantic_version(text)) << text;
}

}  // namespace
}  // namespace yeru::config
