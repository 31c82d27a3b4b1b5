#pragma once
// Everything the application is configured with, put together once at start: the descriptor,
// the embedded bundle, the default window icon, the package identity and the command
// authority (grants and URL scopes). Built on the start-up thread and then moved whole to the
// application; read-only afterwards, so every thread may read it.

#include "config/asset_bundle.hpp"
#include "config/command_authority.hpp"
#include "config/descriptor.hpp"
#include "config/window_icon.hpp"
#include "core/result.hpp"

#include <optional>

namespace yeru::config {

struct AppContext {
  AppDescriptor descriptor;
  AssetBundle bundle;
  std::optional<RgbaIcon> default_window_icon;  // none when the bundle's icon did not decode
  PackageIdentity package;
  CommandAuthority authority;
};

// Fails only when a compiled-in text does not parse (the development URL, the version) or a
// grant's label pattern does not compile; start-up then ends the process (exit code 101).
Result<AppContext> build_app_context(AssetBundle bundle);

}  // namespace yeru::config
