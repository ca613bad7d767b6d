// Small pictures of stored images: thumbnails for lists, and display-size
// versions that a canvas shows before (and often instead of) the whole
// picture. The page shows them instead of the stored picture, so neither a
// list of many large images nor a large picture on screen moves or decodes
// the full pictures.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "lib/command.hpp"
#include "media/uncleared.hpp"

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

// The longer side of the display version the interface's canvases ask for
// first (the page's DISPLAY_IMAGE_SIDE): an import makes this one while it
// holds the pixels.
inline constexpr std::uint32_t IMPORT_DISPLAY_SIDE = 2048;

// 8-bit pixels of a reduced picture: `width` × `height`, `channels`
// samples a pixel, rows packed top to bottom.
struct ReducedPixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int channels = 0;
  UnclearedBytes data;
};

// A picture's thumbnail and display version, made from its pixels.
struct SmallVersions {
  Bytes thumbnail;
  // The display version as PNG: empty until a view first asks for it
  // (recall_small_version encodes it from `display_pixels` then), so that
  // an import answers without compressing a picture nobody may look at.
  Bytes display;
  std::uint32_t display_side = 0;
  // The display version's pixels, from which it and a canvas-size version
  // are made without decoding anything; for a picture within
  // `display_side`, the picture's own pixels (it is its own display
  // version).
  std::shared_ptr<const ReducedPixels> display_pixels;
  // The picture's own size.
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The thumbnail and the display version's pixels (at most `display_side`
// long) of 8-bit `pixels`: `width` × `height`, `channels` (1 to 4) samples
// a pixel, rows packed top to bottom; each pixel the average of the area it
// covers, as thumbnail_png makes them from a stored PNG. A picture within
// `display_side` keeps its own pixels as `display_pixels`.
Result<SmallVersions> small_versions(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, int channels,
                                     std::uint32_t display_side);

// small_versions of a picture whose rows arrive band after band, top to
// bottom: each band is reduced as it comes, so the picture is never held
// whole; the same bytes as small_versions of the whole.
class SmallVersionsMaker {
 public:
  SmallVersionsMaker(std::uint32_t width, std::uint32_t height, int channels, std::uint32_t display_side);
  ~SmallVersionsMaker();
  SmallVersionsMaker(const SmallVersionsMaker&) = delete;
  SmallVersionsMaker& operator=(const SmallVersionsMaker&) = delete;
  // Rows [first, first + count) at `rows`, packed: the rows after those
  // already added.
  Status add(const std::uint8_t* rows, std::uint32_t first, std::uint32_t count);
  // The versions, once every row was added.
  Result<SmallVersions> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Keeps `versions` for the stored picture at `path` as it is now (its
// `StoredFileStamp`), so that the first showing after an import decodes
// nothing. A few pictures are kept, the last ones remembered; any later
// change or replacement of the file makes its entry stale.
void remember_small_versions(const std::filesystem::path& path, SmallVersions versions);

// The thumbnail (`side` 0) or the display version `side` long of the stored
// picture at `path`, when remembered and the file has not changed since. A
// version shorter than the remembered display version (the size of a
// canvas) is made from that version's pixels; the display version itself
// is encoded from them when first asked for, and kept.
std::optional<Bytes> recall_small_version(const std::filesystem::path& path, std::uint32_t side);

// The display version `side` long of the stored PNG `stored` at `path`,
// which recall_small_version did not have. One shorter than
// IMPORT_DISPLAY_SIDE (what a canvas shows first) is made from the pixels of
// the IMPORT_DISPLAY_SIDE version, which are remembered: the larger version
// the canvas asks for next is then encoded without decoding the file again.
Result<Bytes> display_version_png(const std::filesystem::path& path, const Bytes& stored, std::uint32_t side);

}  // namespace quorvel::media
