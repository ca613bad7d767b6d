// PNG encoding of developed pictures.
#pragma once

#include <cstdint>

#include "lib/command.hpp"

namespace quorvel::media {

// PNG bytes of an 8-bit RGB picture: `pixels` holds `width` × `height` × 3
// bytes, rows top to bottom, R, G, B per pixel. Fails with the encoder's text.
Result<Bytes> encode_png_rgb(std::uint32_t width, std::uint32_t height, const std::uint8_t* pixels);

}  // namespace quorvel::media
