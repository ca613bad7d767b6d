// Exported figures: the RGBA pixels the page composed, encoded as PNG by the
// fast encoder, answered or written to the file the user chose.
#pragma once

#include <cstdint>
#include <string>

#include "lib/command.hpp"

namespace quorvel::media {

// The largest side and area of a figure the page may send.
inline constexpr std::uint32_t FIGURE_MAX_SIDE = 65535;
inline constexpr std::uint64_t FIGURE_MAX_PIXELS = std::uint64_t{1} << 28;

// The size of a figure from the texts of its "x-width" and "x-height"
// headers: whole numbers from 1 to FIGURE_MAX_SIDE whose product is at most
// FIGURE_MAX_PIXELS, else "Tamaño de figura inválido: {width} × {height}".
struct FigureSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
Result<FigureSize> figure_size(const std::string& width, const std::string& height);

// PNG bytes of `rgba` (width × height × 4 bytes, rows top to bottom, not
// premultiplied). A figure that is opaque everywhere is stored as RGB.
// Refuses a body of another length with "Los píxeles de la figura no
// coinciden con su tamaño: se esperaban {n} bytes y llegaron {m}".
Result<Bytes> encode_figure(const FigureSize& size, const Bytes& rgba);

}  // namespace quorvel::media
