#pragma once
// The application descriptor: everything the framework needs to know about the application
// before it starts, compiled in. Only the two texts that are parsed (the development URL and
// the version) can fail, and only if someone edits them badly.

#include "config/url/web_url.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "framework/window.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yeru::config {

inline constexpr std::string_view app_identifier = "com.yeru.editor";
inline constexpr std::string_view product_name = "Yeru";
inline constexpr std::string_view version_text = "0.1.17";

// Sent with every page of the bundle.
inline constexpr std::string_view production_security_policy =
    "default-src 'self' data: blob:; script-src 'self' 'unsafe-eval' 'unsafe-inline' blob:; style-src 'self' "
    "'unsafe-inline'; img-src 'self' data: blob: https: http:; font-src 'self' data: https:; media-src 'self' "
    "data: blob: https:; connect-src * blob:; frame-src 'self' blob: data: https:; child-src 'self' blob: "
    "https:; worker-src 'self' blob:; object-src 'none'; base-uri 'self'";

// The production policy plus the development server and its live-reload socket.
inline constexpr std::string_view development_security_policy =
    "default-src 'self' http://127.0.0.1:* ws://127.0.0.1:* data: blob:; script-src 'self' 'unsafe-eval' "
    "'unsafe-inline' blob: http://127.0.0.1:*; style-src 'self' 'unsafe-inline' http://127.0.0.1:*; img-src "
    "'self' data: blob: https: http:; font-src 'self' data: https:; media-src 'self' data: blob: https:; "
    "connect-src * blob: ws://127.0.0.1:* http://127.0.0.1:*; frame-src 'self' blob: data: https: "
    "http://127.0.0.1:*; child-src 'self' blob: https:; worker-src 'self' blob:; object-src 'none'; "
    "base-uri 'self'";

inline constexpr std::string_view development_server_url = "http://127.0.0.1:5180/";
// Relative to the descriptor's folder: the files the build compiles into the bundle.
inline constexpr std::string_view frontend_dist_folder = "../dist";

enum class TitleBarStyle { visible, transparent, overlay };

struct LogicalPosition {
  double x = 0;
  double y = 0;
  friend bool operator==(const LogicalPosition&, const LogicalPosition&) = default;
};

// The `main` window: what our framework reads to create it, plus the descriptor keys that only
// title bars of other desktops use (kept so the definition stays whole).
struct MainWindowDefinition {
  framework::WindowSpec window_spec;
  bool create_at_start = true;
  TitleBarStyle title_bar_style = TitleBarStyle::overlay;
  bool hidden_title = true;
  LogicalPosition traffic_light_position{18, 18};
};

MainWindowDefinition main_window_definition();

// Semantic version: numbers without leading zeros, optional pre-release and build tags.
struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;
  std::string build;
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

Result<SemanticVersion> parse_semantic_version(std::string_view text);

struct PackageIdentity {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct AppDescriptor {
  std::string identifier;
  std::string product_name;
  std::string version;
  MainWindowDefinition main_window;
  std::string security_policy;
  std::string development_security_policy;
  std::optional<WebUrl> development_url;  // set by build_app_descriptor
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;  // packaging icons, in order
  Json plugins;                           // plugin name -> its settings
};

// The `deep-link` and `updater` settings; the updater's endpoint and key are build settings.
Json plugin_settings();

// The update manifest on the download host.
std::string updater_endpoint();

Result<AppDescriptor> build_app_descriptor();
Result<PackageIdentity> build_package_identity();

}  // namespace yeru::config
