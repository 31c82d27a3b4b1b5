#include "config/window_icon.hpp"

#include <png.h>

namespace yeru::config {
namespace {

constexpr png_uint_32 max_icon_side = 4096;

}  // namespace

std::optional<RgbaIcon> decode_png_rgba(std::span<const std::uint8_t> png) {
  // libpng's simplified interface keeps its error jumps inside the library, so no longjmp
  // crosses our frames, and it converts every colour type for us.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    png_image_free(&image);
    return std::nullopt;
  }
  if (image.width == 0 || image.height == 0 || image.width > max_icon_side || image.height > max_icon_side) {
    png_image_free(&image);
    return std::nullopt;
  }
  image.format = PNG_FORMAT_RGBA;
  RgbaIcon icon;
  icon.width = image.width;
  icon.height = image.height;
  icon.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, icon.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  png_image_free(&image);
  return icon;
}

std::optional<RgbaIcon> load_default_window_icon(const AssetBundle& bundle) {
  const auto png = asset_bundle_get(bundle, default_icon_key);
  if (!png) return std::nullopt;
  return decode_png_rgba(*png);
}

}  // namespace yeru::config
