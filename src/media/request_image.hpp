// The images sent to the AI, made from a stored picture: the whole picture
// reduced to at most 1536 px, one tile of it, or the crop of a hand-marked
// cell; resampled (each pixel the average of the area it covers, or
// bilinear where a small crop is enlarged), adjusted with the page's display
// tables and encoded as JPEG. The sizes are the page's own
// (ui/detection/requestGeometry.ts), so a tile's boxes read the same
// whichever side made it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/command.hpp"

namespace quorvel::media {

inline constexpr int AI_JPEG_QUALITY = 92;
inline constexpr int EXAMPLE_JPEG_QUALITY = 90;
inline constexpr double EXAMPLE_TARGET_SIDE = 96;
inline constexpr double EXAMPLE_MAX_ENLARGEMENT = 4;

inline constexpr const char* UNREADABLE_PICTURE_TEXT = "No se pudo leer la imagen guardada";
inline constexpr const char* EMPTY_IMAGE_TEXT = "No se pudo codificar la imagen: quedó vacía.";
inline constexpr const char* MARK_OUTSIDE_TEXT = "La marca no cae dentro de la imagen.";
inline constexpr const char* NOT_JPEG_TEXT = "No se pudo codificar la imagen como JPEG para enviarla a la IA.";

// A rectangle in pixels of the picture (fractions allowed) or, for a mark,
// in fractions of the picture.
struct Box {
  double x = 0, y = 0, w = 0, h = 0;
};

// Which image of a picture is wanted.
struct RequestImageSpec {
  enum class Kind { whole, tile, crop } kind = Kind::whole;
  double longest = 1536;  // whole and tile: the longer side at most
  Box box;                // tile: pixels; crop: the mark in fractions
  double pad = 0.25;      // crop: margin on each side, a share of the mark
  double max = 160;       // crop: largest side before enlargement
};

// Where the image is cut from the picture, how large it becomes, and the
// JPEG quality it is written with.
struct RequestImagePlan {
  Box region;
  std::uint32_t width = 0, height = 0;
  int quality = AI_JPEG_QUALITY;
};

// The page's plan for `spec` on a `width` × `height` picture; fails with
// the page's texts on an empty picture or tile and on a mark outside it.
Result<RequestImagePlan> plan_request_image(std::uint32_t width, std::uint32_t height, const RequestImageSpec& spec);

// The page's display adjustment as tables: each channel's 256 outputs
// (0..1) of levels and gamma, the colour map's entries per component
// (empty without a map), the channels' weights in the mean the map reads,
// and inversion.
struct DisplayTables {
  std::array<std::array<double, 256>, 3> channels{};
  std::array<std::vector<double>, 3> map;
  std::array<double, 3> weights{};
  bool invert = false;
};

// Reads the tables the page sends ({tables, map, weights, invert}); null is
// no adjustment.
Result<std::optional<DisplayTables>> read_display_tables(const Json& value);

// Applies `tables` to `count` RGB pixels in place, with the page's loop
// (ui/images/display.ts, applyDisplayToPixels) and its rounding.
void apply_display_tables(const DisplayTables& tables, std::uint8_t* rgb, std::size_t count);

// A decoded picture: 8-bit RGB, rows packed top to bottom.
struct RgbPicture {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
};

// Told while a picture is decoded: `started` once its size is known and
// its pixels have their room (the picture's size and buffer stay as they
// are from then on), `rows` each time more rows from the top are whole.
struct DecodeProgress {
  std::function<void()> started;
  std::function<void(std::uint32_t rows)> rows;
};

// The stored PNG `png` as 8-bit RGB into `picture` (grey spread to three
// channels, alpha left out), telling `progress` as the rows arrive; fails
// with UNREADABLE_PICTURE_TEXT.
Status decode_stored_picture(const Bytes& png, RgbPicture& picture, const DecodeProgress& progress);
Result<RgbPicture> decode_stored_picture(const Bytes& png);

// `region` of `picture` resampled to `width` × `height`: a reduced axis
// takes the average of the area each pixel covers, an enlarged one
// interpolates linearly between pixel centres; outside the picture its
// edge continues.
std::vector<std::uint8_t> resample_region(const RgbPicture& picture, const Box& region, std::uint32_t width,
                                          std::uint32_t height);

// RGB pixels encoded as a JPEG of `quality` (1..100); fails when libjpeg
// does.
Result<Bytes> encode_jpeg(const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height, int quality);

// The image `spec` asks for, as the Base64 text of its JPEG, checked to be a
// JPEG with something in it.
Result<std::string> make_request_image(const RgbPicture& picture, const RequestImageSpec& spec,
                                       const DisplayTables* tables);

// Reads which image the page asks for: {kind: "whole", longest},
// {kind: "tile", tile: {x, y, w, h}, longest} or
// {kind: "crop", mark: {x, y, w, h}, pad, max}.
Result<RequestImageSpec> read_request_image_spec(const Json& value);

}  // namespace quorvel::media
