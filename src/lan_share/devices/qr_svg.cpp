#include "lan_share/devices/qr_svg.hpp"

#include "core/text_format.hpp"

#include <qrencode.h>

#include <algorithm>
#include <memory>

namespace yeru::lan_share {

namespace {

constexpr int quiet_zone = 4;
constexpr int target_size = 180;

struct QrCodeDeleter {
  void operator()(QRcode* code) const { QRcode_free(code); }
};

}  // namespace

std::optional<std::string> qr_svg(std::string_view text) {
  const std::string data(text);  // the encoder reads a NUL-terminated string
  if (data.find('\0') != std::string::npos) return std::nullopt;
  // Version 0 asks for the smallest symbol; the encoder splits the text into numeric,
  // alphanumeric and byte segments itself, and keeps letter case (the last argument).
  const std::unique_ptr<QRcode, QrCodeDeleter> code(QRcode_encodeString(data.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
  if (!code) return std::nullopt;

  const int modules = code->width;
  const int span = modules + 2 * quiet_zone;
  const int unit = std::max(1, (target_size + span - 1) / span);
  const int size = span * unit;

  std::string svg = format_text(
      "<?xml version=\"1.0\" standalone=\"yes\"?><svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" "
      "width=\"{}\" height=\"{}\" viewBox=\"0 0 {} {}\" shape-rendering=\"crispEdges\">"
      "<rect x=\"0\" y=\"0\" width=\"{}\" height=\"{}\" fill=\"#fff\"/><path fill=\"#000\" d=\"",
      size, size, size, size, size, size);
  for (int row = 0; row < modules; ++row) {
    for (int column = 0; column < modules; ++column) {
      if ((code->data[row * modules + column] & 1) == 0) continue;  // bit 0 marks a dark module
      const int x = (column + quiet_zone) * unit;
      const int y = (row + quiet_zone) * unit;
      svg += format_text("M{} {}h{}v{}H{}V{}", x, y, unit, unit, x, y);
    }
  }
  svg += "\"/></svg>";
  return svg;
}

}  // namespace yeru::lan_share
