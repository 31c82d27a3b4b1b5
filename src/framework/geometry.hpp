/*
 * Plain value types for placing windows, describing monitors and giving colours, compared member
 * by member.
 */
#pragma once
// Window geometry in physical (device) pixels, monitors and colours.

#include <cstdint>
#include <string>

namespace yeru::framework {

// Signed, so that a point left of or above the origin can be expressed; sizes are unsigned.
struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

struct PhysicalRect {
  PhysicalPosition position;
  PhysicalSize size;
  friend bool operator==(const PhysicalRect&, const PhysicalRect&) = default;
};

// Equality includes the name and the exact scale factor, so a change in either makes two monitors
// differ.
struct Monitor {
  std::string name;
  PhysicalRect bounds;     // the whole monitor
  PhysicalRect work_area;  // without panels and docks
  double scale_factor = 1.0;
  friend bool operator==(const Monitor&, const Monitor&) = default;
};

// Opaque black unless set otherwise: alpha starts at 255.
struct Rgba {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t alpha = 255;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

enum class Theme { light, dark };

}  // namespace yeru::framework
