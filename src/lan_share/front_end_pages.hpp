#pragma once
// Where the front end for paired browsers comes from. The share does not build or hold the
// front end itself: start-up hands it a lookup (the program's over the bundle compiled into
// the executable; tests over bundles of their own).

#include "config/asset_bundle.hpp"
#include "core/json.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace yeru::lan_share {

// A file of the front end.
struct FrontEndPage {
  std::string key;        // the file that answers, such as "/index.html"
  Bytes bytes;
  std::string mime_type;  // empty when unknown
};

// From a request path without its leading "/" ("" for the root) to the file that answers
// it, the front end's own fallbacks applied (a route of the single-page front end answers
// with the entry page); none when no file does. Called on the blocking pool, from any
// thread at once. An empty lookup serves no front end.
using PageLookup = std::function<std::optional<FrontEndPage>(std::string_view path)>;

// Looks paths up in a bundle as the application's own windows do (config/bundle_resolve.hpp).
// The bundle's tables must outlive the lookup.
PageLookup bundle_page_lookup(config::AssetBundle bundle);

}  // namespace yeru::lan_share
