// Small pictures of stored images for lists of thumbnails: the page shows
// them instead of the whole stored picture, so a list of many large images
// neither moves nor decodes the full pictures.
#pragma once

#include <cstdint>

#include "lib/command.hpp"

namespace quorvel::media {

// The shorter side of a thumbnail, in pixels: enough for the largest
// thumbnail the interface shows on a high-density screen.
inline constexpr std::uint32_t THUMBNAIL_SIDE = 256;
// The longer side never goes past this (a long strip of a picture).
inline constexpr std::uint32_t THUMBNAIL_MAX_SIDE = 1024;

// The width and height of the thumbnail of a `width` × `height` picture:
// scaled down (never up) so the shorter side is THUMBNAIL_SIDE and the
// longer one at most THUMBNAIL_MAX_SIDE, each at least 1.
struct ThumbnailSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
ThumbnailSize thumbnail_size(std::uint32_t width, std::uint32_t height);

// A PNG thumbnail of the stored PNG `png`: each pixel the average of the
// area of the picture it covers, 8 bits per sample, with the picture's
// channels (grey, grey and alpha, RGB or RGBA). Fails in Spanish on a file
// that is not a readable PNG.
Result<Bytes> thumbnail_png(const Bytes& png);

}  // namespace quorvel::media
