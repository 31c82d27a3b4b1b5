/*
 * Gathers the start-up configuration step by step: a failed descriptor, identity or authority ends
 * the build with its error, while a missing icon is simply carried along as empty.
 */
#include "config/app_context.hpp"

namespace yeru::config {

Result<AppContext> build_app_context(AssetBundle bundle) {
  auto descriptor = TRY(build_app_descriptor());
  auto icon = load_default_window_icon(bundle);
  auto package = TRY(build_package_identity());
  auto authority = TRY(CommandAuthority::create());
  return AppContext{
      .descriptor = std::move(descriptor),
      .bundle = bundle,
      .default_window_icon = std::move(icon),
      .package = std::move(package),
      .authority = std::move(authority),
  };
}

}  // namespace yeru::config
