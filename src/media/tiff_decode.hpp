// Microscopy TIFF decoding through libtiff: which pages become channels
// (pyramids, ImageJ hyperstacks and OME series), then their samples
// (tiff_samples), the window that brings deeper samples to 8 bits
// (tiff_window), the composition of the stored picture (tiff_compose) and
// the channel names and pixel size of the metadata (tiff_metadata).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/command.hpp"
#include "media/tiff_compose.hpp"
#include "media/tiff_errors.hpp"
#include "media/tiff_file.hpp"
#include "media/tiff_metadata.hpp"
#include "media/tiff_window.hpp"

namespace quorvel::media {

struct DecodedTiff {
  // Empty when the picture went to a sink.
  Raster raster;
  std::uint32_t width = 0, height = 0;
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
// order) and renders them to 8 bits. Fails with one of the texts of
// tiff_errors.hpp,
// damage followed by libtiff's reason in parentheses.
Result<DecodedTiff> decode_tiff(const TiffSource& source);
// decode_tiff whose picture goes to `sink` band after band instead of
// `raster` (left empty): the same picture, never held whole where the
// samples allow.
Result<DecodedTiff> decode_tiff(const TiffSource& source, RowSink& sink);
inline Result<DecodedTiff> decode_tiff(const std::uint8_t* data, std::size_t size) {
  return decode_tiff(TiffSource{data, -1, size});
}

// The channel planes of page `page` as numbers (up to 3: one per sample;
// separate YCbCr planes already turned to RGB), or nothing for layouts
// that are shown through libtiff's RGBA rendering.
Result<std::optional<std::vector<std::vector<double>>>> tiff_page_planes(const std::uint8_t* data, std::size_t size,
                                                                         std::size_t page);

}  // namespace quorvel::media
