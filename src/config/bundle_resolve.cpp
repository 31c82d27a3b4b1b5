/*
 * Maps a request path to a bundled file with its MIME type and, for HTML, a security policy. The
 * path is decoded and cleaned, then a short list of candidates is turned into bundle keys and
 * looked up in order; the first that unpacks wins. The type comes from the key that was found, not
 * from the path requested.
 */
#include "config/bundle_resolve.hpp"

#include "config/descriptor.hpp"
#include "core/ascii.hpp"
#include "core/file_name.hpp"
#include "core/percent.hpp"
#include "core/utf8.hpp"

#include <array>
#include <utility>

namespace yeru::config {
namespace {

// Extensions are written in lowercase because the lookup lowercases the one it is given before
// comparing.
constexpr std::array<std::pair<std::string_view, std::string_view>, 27> mime_types{{
    {"avif", "image/avif"},
    {"bcmap", "application/octet-stream"},
    {"css", "text/css"},
    {"gif", "image/gif"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ico", "image/x-icon"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"md", "text/markdown"},
    {"mjs", "text/javascript"},
    {"otf", "font/otf"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
    // Type declarations are read as text; ".ts" would otherwise pass for an MPEG stream.
    {"ts", "text/plain"},
    {"ttf", "font/ttf"},
    {"txt", "text/plain"},
    {"wasm", "application/wasm"},
    {"webmanifest", "application/manifest+json"},
    {"webp", "image/webp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"xml", "application/xml"},
}};

}  // namespace

// Splits at either slash, drops empty and "." components and puts one "/" before each of the rest:
// "a//./b\c" gives "/a/b/c". A ".." is kept as an ordinary component, and a path with nothing left
// gives "/".
std::string asset_key_from_path(std::string_view path) {
  std::string key;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    const auto component = path.substr(start, end - start);
    if (!component.empty() && component != ".") {
      key.push_back('/');
      key.append(component);
    }
    start = end + 1;
  }
  return key.empty() ? std::string("/") : key;
}

std::string_view mime_type_for_key(std::string_view key) {
  const auto written = file_extension(key);
  if (!written) return "application/octet-stream";
  const std::string extension = ascii_lowercase(*written);
  for (const auto& [known, type] : mime_types) {
    if (known == extension) return type;
  }
  return "application/octet-stream";
}

std::optional<BundleAsset> resolve_bundle_asset(const AssetBundle& bundle, std::string_view request_path) {
  if (!request_path.empty() && request_path.back() == '/') request_path.remove_suffix(1);
  std::string path = to_valid_utf8(percent_decode(request_path));
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }

  // For "/docs/" the keys tried are "/docs", "/docs.html", "/docs/index.html" and "/index.html".
  // The last one answers unknown paths with the start page, so none is returned only when that
  // page cannot be read either.
  const std::string tries[] = {path, path + ".html", path + "/index.html", "index.html"};
  for (const auto& candidate : tries) {
    std::string key = asset_key_from_path(candidate);
    auto bytes = asset_bundle_get(bundle, key);
    if (!bytes) continue;

    BundleAsset asset;
    asset.mime_type = std::string(mime_type_for_key(key));
    if (key.ends_with(".html")) {
      const std::string_view raw(reinterpret_cast<const char*>(bytes->data()), bytes->size());
      // Only HTML is rewritten as valid UTF-8; other files keep their exact bytes, as images and
      // fonts must.
      if (!is_valid_utf8(raw)) {
        const std::string text = to_valid_utf8(raw);
        bytes->assign(text.begin(), text.end());
      }
      asset.security_policy = std::string(production_security_policy);
    }
    asset.bytes = std::move(*bytes);
    asset.key = std::move(key);
    return asset;
  }
  return std::nullopt;
}

}  // namespace yeru::config
