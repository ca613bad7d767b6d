// Microscopy TIFF decoding through libtiff: which pages become channels,
// 8/16/32-bit unsigned, signed and float samples brought to 8 bits by a
// percentile window, channel names and the pixel size from OME-XML, ImageJ
// or the resolution tags. The rules of the page-side decoder of earlier
// versions, unchanged, over a reader that knows every layout libtiff knows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/command.hpp"

namespace quorvel::media {

inline constexpr const char* BAD_TIFF_TEXT = "El archivo TIFF está dañado o no es un TIFF";
inline constexpr const char* TRUNCATED_TIFF_TEXT = "El archivo TIFF está incompleto o dañado";
inline constexpr const char* UNSUPPORTED_PIXELS_TEXT = "Este TIFF usa un formato de píxel que no se puede mostrar";

// The largest picture decoded, in pixels (16,384 × 16,384).
inline constexpr std::uint64_t MAX_PIXELS = std::uint64_t{1} << 28;

// "La imagen es demasiado grande para importarla ({w} × {h} píxeles)".
std::string too_large_text(std::uint64_t width, std::uint64_t height);

// An 8-bit picture: 1 (grey), 3 (RGB) or 4 (RGBA) bytes per pixel, rows
// top to bottom.
struct Raster {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int channels = 0;
  std::vector<std::uint8_t> pixels;
};

struct DecodedTiff {
  Raster raster;
  // Bits per sample of the first page (8 when the tag is absent).
  int bit_depth = 8;
  // Pages used as channels, or else the samples per pixel of the first page.
  int channels = 1;
  // At most 3; empty when none were found or the picture has one channel.
  std::vector<std::string> channel_names;
  std::optional<double> pixel_size_um;
  // Where pixel_size_um was read: "ome", "imagej" or "resolution" (the
  // resolution tags: per_unit pixels per "cm" or "inch").
  std::string pixel_size_from;
  std::string pixel_size_unit;
  double pixel_size_per_unit = 0;
};

// Decodes the chosen pages of a TIFF (classic or BigTIFF, either byte
// order) and renders them to 8 bits. Fails with one of the texts above,
// damage followed by libtiff's reason in parentheses.
Result<DecodedTiff> decode_tiff(const std::uint8_t* data, std::size_t size);

// ---- the rules, for tests

// The channel planes of page `page` as numbers (up to 3: one per sample;
// separate YCbCr planes already turned to RGB), or nothing for layouts
// that are shown through libtiff's RGBA rendering.
Result<std::optional<std::vector<std::vector<double>>>> tiff_page_planes(const std::uint8_t* data, std::size_t size,
                                                                        std::size_t page);

// µm per unit of a length unit's name; nothing for unknown units.
std::optional<double> unit_factor(const std::string& unit);

// The pages of the first channels (at most `max_channels`) at Z = 0 and
// T = 0 of an OME-TIFF, by its TiffData entries or else its DimensionOrder;
// nothing when `description` is no OME-XML with a usable Pixels element or
// a page lies past `page_count`.
std::optional<std::vector<std::size_t>> ome_channel_pages(const std::string& description, std::size_t page_count,
                                                          std::size_t max_channels = 3);

// What the metadata say about the pixel size (µm per pixel).
struct SizeTags {
  std::string description;
  std::optional<double> x_resolution;
  int resolution_unit = 2;
};
std::optional<double> pixel_size_um(const SizeTags& tags);

// The pixel size and where it was read (see DecodedTiff).
struct Calibration {
  double um = 0;
  std::string from;
  std::string unit;
  double per_unit = 0;
};
std::optional<Calibration> calibration(const SizeTags& tags);

// The OME-XML Channel names of a description, in document order.
std::vector<std::string> ome_channel_names(const std::string& description);

// One channel plane inside a page's samples: `length` values from `start`,
// every `step`-th, of type T.
enum class SampleType { u8, i8, u16, i16, u32, i32, f32 };
struct PlaneView {
  SampleType type = SampleType::u8;
  const void* values = nullptr;
  std::size_t start = 0;
  std::size_t step = 1;
  std::size_t length = 0;
};

// The 0.1 % and 99.9 % quantiles of the finite values of `views` (of at
// most about 2,000,000 values per view, evenly spaced), exact however far
// an outlier lies; [min, max] when they meet, [v, v + 1] for a constant.
std::pair<double, double> percentile_window(const std::vector<PlaneView>& views);

// Value → level of a window: (v − low) × 255 / (high − low), truncated,
// clamped; NaN gives 0.
std::uint8_t window_level(double value, std::pair<double, double> window);

// 8-bit rendering of channel planes: unsigned 8-bit planes unchanged, the
// others through a percentile window (one over all planes when `shared`).
// One plane is grey (1 byte per pixel); two are red and green, three red,
// green and blue (3 bytes per pixel).
Raster render_planes(const std::vector<PlaneView>& views, bool shared, std::uint32_t width, std::uint32_t height);

}  // namespace quorvel::media
