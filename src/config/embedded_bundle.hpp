#pragma once
// The front-end bundle of this executable (assets/ compressed at build time), and the calls
// that use it directly. Link yeru_embedded_bundle for these.

#include "config/app_context.hpp"
#include "config/asset_bundle.hpp"
#include "config/bundle_resolve.hpp"

#include <optional>
#include <string_view>

namespace yeru::config {

// The tables generated from assets/; constants of the executable. Any thread.
AssetBundle embedded_bundle();

// resolve_bundle_asset over the embedded bundle: what the page protocol and the LAN share
// serve for a request path. Any thread.
std::optional<BundleAsset> resolve_bundle_asset(std::string_view request_path);

// build_app_context over the embedded bundle: the body of the start-up context thread.
Result<AppContext> make_app_context();

}  // namespace yeru::config
