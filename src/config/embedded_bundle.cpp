/*
 * Forwards to the functions that take a bundle, passing the embedded one; the two-argument call
 * picks another overload, not itself.
 */
#include "config/embedded_bundle.hpp"

namespace yeru::config {

std::optional<BundleAsset> resolve_bundle_asset(std::string_view request_path) {
  return resolve_bundle_asset(embedded_bundle(), request_path);
}

Result<AppContext> make_app_context() { return build_app_context(embedded_bundle()); }

}  // namespace yeru::config
