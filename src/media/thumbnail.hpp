// Small pictures of stored images: thumbnails for lists, and display-size
// versions that a canvas shows before (and often instead of) the whole
// picture. The page shows them instead of the stored picture, so neither a
// list of many large images nor a large picture on screen moves or decodes
// the full pictures.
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

// The size of a display version whose longer side is at most `longest`:
// scaled down (never up), each side at least 1.
ThumbnailSize display_size(std::uint32_t width, std::uint32_t height, std::uint32_t longest);

// The longest side a display version may ask for, and the shortest.
inline constexpr std::uint32_t DISPLAY_MAX_SIDE = 8192;
inline constexpr std::uint32_t DISPLAY_MIN_SIDE = 64;

// A PNG thumbnail of the stored PNG `png`: each pixel the average of the
// area of the picture it covers, 8 bits per sample, with the picture's
// channels (grey, grey and alpha, RGB or RGBA). With `longest` above 0 it
// is a display version instead, at most `longest` pixels on its longer
// side (display_size). Fails in Spanish on a file that is not a readable PNG.
Result<Bytes> thumbnail_png(const Bytes& png, std::uint32_t longest = 0);

}  // namespace quorvel::media
