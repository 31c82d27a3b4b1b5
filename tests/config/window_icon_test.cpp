/*
 * Encodes small images with libpng, hands the bytes to the icon decoder and checks the pixels or
 * the refusal that comes back. The encoder works from pixels the tests choose, so decoded output
 * can be compared byte for byte with known input. The last test adds the bundle: it stores an
 * image under the default icon key and loads it through the bundle's view.
 */
#include "bundle_builder.hpp"
#include "config/window_icon.hpp"

#include <gtest/gtest.h>
#include <png.h>

namespace yeru::config {
namespace {

// A PNG written by libpng from raw pixels of the given format.
Bytes make_png(std::uint32_t width, std::uint32_t height, png_uint_32 format, const Bytes& pixels) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = format;
  png_alloc_size_t size = 0;
  // With no output buffer, libpng only measures. This is a macro that takes image and size by name
  // and fills in size. Row stride 0 means tightly packed rows.
  EXPECT_TRUE(png_image_write_get_memory_size(image, size, 0, pixels.data(), 0, nullptr));
  Bytes out(size);
  EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr));
  out.resize(size);
  return out;
}

TEST(WindowIcon, DecodesRgbaPixelsRowsFromTheTop) {
  // Colour must come back unmultiplied: the green stays 255 beside alpha 128, and the blue
  // survives alpha 0.
  const Bytes pixels = {
      255, 0,   0,   255, 0,   255, 0,   128, 0,  0,  255, 0,    // top row: red, half-transparent green, clear blue
      10,  20,  30,  40,  50,  60,  70,  80,  90, 100, 110, 120,  // bottom row
  };
  const auto icon = decode_png_rgba(make_png(3, 2, PNG_FORMAT_RGBA, pixels));
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 3u);
  EXPECT_EQ(icon->height, 2u);
  EXPECT_EQ(icon->rgba, pixels);
}

TEST(WindowIcon, OtherColourTypesBecomeOpaqueRgba) {
  const auto gray = decode_png_rgba(make_png(2, 1, PNG_FORMAT_GRAY, Bytes{0, 200}));
  ASSERT_TRUE(gray);
  EXPECT_EQ(gray->rgba, (Bytes{0, 0, 0, 255, 200, 200, 200, 255}));
  const auto rgb = decode_png_rgba(make_png(1, 1, PNG_FORMAT_RGB, Bytes{1, 2, 3}));
  ASSERT_TRUE(rgb);
  EXPECT_EQ(rgb->rgba, (Bytes{1, 2, 3, 255}));
}

TEST(WindowIcon, BrokenOrOversizedImagesGiveNoIcon) {
  Bytes pixels(16 * 16 * 4, 77);
  const Bytes good = make_png(16, 16, PNG_FORMAT_RGBA, pixels);
  ASSERT_TRUE(decode_png_rgba(good));

  Bytes truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
  Bytes bad_crc = good;
  // The checksum starts at offset 29: 8 signature bytes, 4 of length, 4 of chunk type and 13 of
  // IHDR data.
  bad_crc[29] ^= 0xff;  // the IHDR chunk's checksum
  Bytes bad_signature = good;
  bad_signature[1] = 'X';
  // One pixel past the 4096 limit, with a height of 1 to keep the image small.
  const Bytes oversized = make_png(4097, 1, PNG_FORMAT_GRAY, Bytes(4097, 0));
  const std::pair<const char*, Bytes> cases[] = {
      {"truncated", truncated},
      {"bad IHDR checksum", bad_crc},
      {"bad signature", bad_signature},
      {"empty", Bytes{}},
      {"text", Bytes{'n', 'o', 't', ' ', 'p', 'n', 'g'}},
      {"wider than 4096", oversized},
  };
  for (const auto& [name, bytes] : cases) EXPECT_FALSE(decode_png_rgba(bytes)) << name;
}

TEST(WindowIcon, DefaultIconComesFromTheBundleOrIsAbsent) {
  const Bytes pixels(4 * 4 * 4, 200);
  auto with_icon = bundle::build_bundle({{std::string(default_icon_key), make_png(4, 4, PNG_FORMAT_RGBA, pixels)}});
  ASSERT_TRUE(with_icon);
  const auto icon = load_default_window_icon(with_icon->view());
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->rgba, pixels);

  auto without_icon = bundle::build_bundle({{"/index.html", Bytes{'x'}}});
  ASSERT_TRUE(without_icon);
  EXPECT_FALSE(load_default_window_icon(without_icon->view()));

  // The key exists but holds only the start of a PNG signature, so a failed decode must look like
  // a missing icon.
  auto corrupt_icon = bundle::build_bundle({{std::string(default_icon_key), Bytes{0x89, 'P', 'N', 'G'}}});
  ASSERT_TRUE(corrupt_icon);
  EXPECT_FALSE(load_default_window_icon(corrupt_icon->view()));
}

}  // namespace
}  // namespace yeru::config
