#include "config/app_context.hpp"

namespace yeru::config {

Result<AppContext> build_app_context(AssetBundle bundle) {
  auto descriptor = build_app_descriptor();
  if (!descriptor) return std::move(descriptor).take_error();
  auto icon = load_default_window_icon(bundle);
  auto package = build_package_identity();
  if (!package) return std::move(package).take_error();
  auto authority = CommandAuthority::create();
  if (!authority) return std::move(authority).take_error();
  return AppContext{
      .descriptor = std::move(*descriptor),
      .bundle = bundle,
      .default_window_icon = std::move(icon),
      .package = std::move(*package),
      .authority = std::move(*authority),
  };
}

}  // namespace yeru::config
