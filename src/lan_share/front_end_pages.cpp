/*
 * Turns an asset bundle into a page lookup that keeps its own copy of the bundle object and moves
 * each found asset's parts into a page.
 */
#include "lan_share/front_end_pages.hpp"

#include "config/bundle_resolve.hpp"

#include <utility>

namespace yeru::lan_share {

PageLookup bundle_page_lookup(config::AssetBundle bundle) {
  return [bundle](std::string_view path) -> std::optional<FrontEndPage> {
    auto asset = config::resolve_bundle_asset(bundle, path);
    if (!asset) return std::nullopt;
    return FrontEndPage{std::move(asset->key), std::move(asset->bytes), std::move(asset->mime_type)};
  };
}

}  // namespace yeru::lan_share
