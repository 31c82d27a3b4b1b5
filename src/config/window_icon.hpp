#pragma once
// The default window icon: a PNG of the bundle decoded to plain RGBA pixels, which the tray
// and the windows take.

#include "config/asset_bundle.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace yeru::config {

struct RgbaIcon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Bytes rgba;  // width * height * 4 bytes, rows from the top, each pixel red, green, blue, alpha
};

// The bundle file the default icon is read from.
inline constexpr std::string_view default_icon_key = "/icons/icon-192.png";

// Any PNG colour type and bit depth, converted to 8-bit RGBA (straight alpha). None when the
// bytes are not a complete, valid PNG or the image is larger than 4096 pixels on a side.
std::optional<RgbaIcon> decode_png_rgba(std::span<const std::uint8_t> png);

// None when the bundle has no such file or it does not decode; nothing is reported, since the
// program runs the same without an icon.
std::optional<RgbaIcon> load_default_window_icon(const AssetBundle& bundle);

}  // namespace yeru::config
