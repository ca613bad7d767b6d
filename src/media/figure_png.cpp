#include "media/figure_png.hpp"

#include <charconv>
#include <vector>

#include "media/png.hpp"

namespace quorvel::media {

namespace {

bool parse_side(const std::string& text, std::uint32_t& out) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  auto [at, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || at != end || text.empty()) return false;
  if (value < 1 || value > FIGURE_MAX_SIDE) return false;
  out = static_cast<std::uint32_t>(value);
  return true;
}

}  // namespace

Result<FigureSize> figure_size(const std::string& width, const std::string& height) {
  FigureSize size;
  if (!parse_side(width, size.width) || !parse_side(height, size.height) ||
      std::uint64_t{size.width} * size.height > FIGURE_MAX_PIXELS) {
    return fail("Tamaño de figura inválido: " + width + " × " + height);
  }
  return size;
}

Result<Bytes> encode_figure(const FigureSize& size, const Bytes& rgba) {
  const std::uint64_t pixels = std::uint64_t{size.width} * size.height;
  if (rgba.size() != pixels * 4) {
    return fail("Los píxeles de la figura no coinciden con su tamaño: se esperaban " + std::to_string(pixels * 4) +
                " bytes y llegaron " + std::to_string(rgba.size()));
  }
  bool opaque = true;
  for (std::size_t i = 3; i < rgba.size(); i += 4) {
    if (rgba[i] != 255) {
      opaque = false;
      break;
    }
  }
  PngPixels source;
  source.width = size.width;
  source.height = size.height;
  source.bit_depth = 8;
  if (!opaque) {
    source.channels = 4;
    source.data = rgba.data();
    return encode_png(source);
  }
  // A canvas is opaque wherever a picture was drawn: the alpha byte would
  // only make the file larger and slower to write.
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(pixels) * 3);
  for (std::size_t from = 0, to = 0; from < rgba.size(); from += 4, to += 3) {
    rgb[to] = rgba[from];
    rgb[to + 1] = rgba[from + 1];
    rgb[to + 2] = rgba[from + 2];
  }
  source.channels = 3;
  source.data = rgb.data();
  return encode_png(source);
}

}  // namespace quorvel::media
