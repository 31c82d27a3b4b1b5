#pragma once
// The pairing URL as a QR code drawn in SVG: level M, the smallest version that holds the
// text (case kept), a 4-module quiet zone, square modules of about 180 / (N + 8) pixels.

#include <optional>
#include <string>
#include <string_view>

namespace yeru::lan_share {

// None when the text does not fit the largest symbol.
std::optional<std::string> qr_svg(std::string_view text);

}  // namespace yeru::lan_share
