#pragma once
// From a request path to the bundle file that answers it. The page protocol of our own
// windows and the LAN share both resolve through here, so a path that names no file (a route
// of the single-page front end) answers with the entry page everywhere.

#include "config/asset_bundle.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace yeru::config {

struct BundleAsset {
  Bytes bytes;                                  // decompressed; for pages, valid UTF-8
  std::string key;                              // the key that was found, such as "/index.html"
  std::string mime_type;                        // from the key's extension
  std::optional<std::string> security_policy;   // pages only: the content security policy to send
};

// "/" plus the path's components: "/" and "\" both separate, empty and "." components vanish,
// ".." stays as it is (it can only miss, since the bundle holds no such key).
std::string asset_key_from_path(std::string_view path);

// The file for the path part of a request URL. One trailing "/" is ignored, percent escapes
// are decoded, one leading "/" is optional and an empty path means "index.html". Tries the
// path, the path plus ".html", the path plus "/index.html", then "index.html"; none only when
// even that is missing. Any thread.
std::optional<BundleAsset> resolve_bundle_asset(const AssetBundle& bundle, std::string_view request_path);

// The MIME type for a key's extension (case-insensitive); "application/octet-stream" when
// the extension is unknown.
std::string_view mime_type_for_key(std::string_view key);

}  // namespace yeru::config
