/*
 * Builds the application descriptor and the package identity from compiled-in constants and the
 * build settings, and parses semantic versions. build_app_descriptor gathers the window
 * definition, the policies, the development URL and the plugin settings into one value.
 * build_package_identity sends the version text through parse_semantic_version. Both return an
 * error rather than a half-filled value when a text does not parse. No state is kept here between
 * calls.
 */
#include "config/descriptor.hpp"

#include "config/build_settings.hpp"
#include "core/ascii.hpp"

namespace yeru::config {
namespace {

// A numeric version part: digits only, no leading zero unless it is "0".
std::optional<std::uint64_t> parse_version_number(std::string_view text) {
  // The limit of 19 digits keeps the loop from overflowing: the largest such number,
  // 9999999999999999999, is below the 64-bit maximum of 18446744073709551615. "0" passes, "01"
  // does not.
  if (text.empty() || (text.size() > 1 && text[0] == '0') || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (!is_ascii_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty; numeric ones of a pre-release take
// no leading zero.
bool valid_identifiers(std::string_view text, bool numeric_rule) {
  std::size_t start = 0;
  for (;;) {
    const auto dot = text.find('.', start);
    const auto part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Catches an empty text as well as a leading, doubled or trailing dot. For "rc." the second
    // round starts at the end of the text and finds an empty part.
    if (part.empty()) return false;
    bool all_digits = true;
    for (char c : part) {
      if (!is_ascii_alnum(c) && c != '-') return false;
      all_digits = all_digits && is_ascii_digit(c);
    }
    // With the rule on, "rc.01" is refused but "rc.01a" passes, since its last part is not all
    // digits. Build tags are checked with the rule off, so "01" is valid there.
    if (numeric_rule && all_digits && part.size() > 1 && part[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  const auto failure = [&] { return make_error("invalid version text \"" + std::string(text) + "\""); };
  SemanticVersion version;
  std::string_view core = text;
  // The build tag is cut off first because it may contain a dash itself. "1.2.3-rc.1+a-b" gives
  // the build "a-b", then the pre-release "rc.1", and leaves "1.2.3"; looking for the dash first
  // would go wrong on "1.2.3+a-b".
  if (const auto plus = core.find('+'); plus != std::string_view::npos) {
    version.build = std::string(core.substr(plus + 1));
    if (!valid_identifiers(version.build, false)) return failure();
    core = core.substr(0, plus);
  }
  // Only the first dash separates; later ones belong to the tag, so "1.0.0-a-b" has the
  // pre-release "a-b". A bare "1.0.0-" fails, so an empty field always means that there was no
  // tag.
  if (const auto dash = core.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(core.substr(dash + 1));
    if (!valid_identifiers(version.pre_release, true)) return failure();
    core = core.substr(0, dash);
  }
  std::uint64_t* targets[] = {&version.major, &version.minor, &version.patch};
  for (int i = 0; i < 3; ++i) {
    const auto dot = core.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return failure();
    const auto number = parse_version_number(core.substr(0, dot));
    if (!number) return failure();
    *targets[i] = *number;
    core = dot == std::string_view::npos ? std::string_view() : core.substr(dot + 1);
  }
  return version;
}

MainWindowDefinition main_window_definition() {
  MainWindowDefinition definition;
  auto& window_spec = definition.window_spec;
  window_spec.label = "main";
  window_spec.url = "index.html";
  window_spec.title = std::string(product_name);
  window_spec.width = 1200;
  window_spec.height = 760;
  window_spec.min_width = 900;
  window_spec.min_height = 600;
  window_spec.center = true;
  window_spec.visible = false;  // revealed once the front end is ready, or by the fallback
  window_spec.background_color = framework::Rgba{251, 250, 245, 255};
  return definition;
}

// The host setting goes in unchanged between the scheme and the path, so it must contain neither a
// scheme nor a trailing slash.
std::string updater_endpoint() {
  return "https://" + std::string(build_settings().download_host) + "/updates/free.json";
}

Json plugin_settings() {
  Json plugins = Json::object();
  plugins["deep-link"] = {
      {"desktop", {{"schemes", Json::array({"yeru"})}}},
      {"mobile", Json::array({Json{{"appLink", false}, {"scheme", Json::array({"yeru"})}}})},
  };
  plugins["updater"] = {
      {"endpoints", Json::array({updater_endpoint()})},
      {"pubkey", std::string(build_settings().updater_public_key)},
  };
  return plugins;
}

Result<AppDescriptor> build_app_descriptor() {
  AppDescriptor descriptor;
  descriptor.identifier = std::string(app_identifier);
  descriptor.product_name = std::string(product_name);
  descriptor.version = std::string(version_text);
  descriptor.main_window = main_window_definition();
  descriptor.security_policy = std::string(production_security_policy);
  descriptor.development_security_policy = std::string(development_security_policy);
  auto development_url = parse_web_url(development_server_url);
  // An error leaves the function here, so each descriptor that is returned has its development URL
  // set.
  if (!development_url) {
    return make_error("invalid development server URL: " + development_url.error());
  }
  descriptor.development_url = std::move(*development_url);
  descriptor.frontend_dist = std::string(frontend_dist_folder);
  descriptor.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                             "icons/icon.ico"};
  descriptor.plugins = plugin_settings();
  return descriptor;
}

// Parses the same constant that the descriptor carries as plain text, so the two cannot disagree.
// A malformed version fails here and not in build_app_descriptor.
Result<PackageIdentity> build_package_identity() {
  auto version = TRY(parse_semantic_version(version_text));
  return PackageIdentity{
      .name = std::string(product_name),
      .version = std::move(version),
      .authors = "Yeru",
      .description = "A WYSIWYG Markdown editor",
      .package_name = "yeru",
  };
}

}  // namespace yeru::config
