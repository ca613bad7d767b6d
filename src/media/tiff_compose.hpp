// Composition of channel planes into the 8-bit picture that is stored:
// 8-bit planes unchanged, deeper ones through their percentile window; one
// plane grey, two red and green, three red, green and blue.
#pragma once

#include <cstdint>
#include <vector>

#include "media/tiff_window.hpp"

namespace quorvel::media {

// An 8-bit picture: 1 (grey), 3 (RGB) or 4 (RGBA) bytes per pixel, rows
// top to bottom.
struct Raster {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int channels = 0;
  std::vector<std::uint8_t> pixels;
};

// 8-bit rendering of channel planes: unsigned 8-bit planes unchanged, the
// others through a percentile window (one over all planes when `shared`).
// One plane is grey (1 byte per pixel); two are red and green, three red,
// green and blue (3 bytes per pixel).
Raster render_planes(const std::vector<PlaneView>& views, bool shared, std::uint32_t width, std::uint32_t height);

}  // namespace quorvel::media
