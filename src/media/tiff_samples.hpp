// A page's samples as libtiff decodes them, in any layout it knows
// (strips or tiles, interleaved or separate planes, every compression),
// by several threads for large pages; and libtiff's own 8-bit rendering
// for the pages whose samples are no channel planes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "media/tiff_compose.hpp"
#include "media/tiff_file.hpp"
#include "media/tiff_window.hpp"

namespace quorvel::media {

// A page's samples, decoded: interleaved (one buffer) or planar (one plane
// after the other in the same buffer).
struct Samples {
  SampleType type = SampleType::u8;
  std::unique_ptr<std::uint8_t[]> buffer;
  std::vector<float> floats;  // 16-bit floats, widened
  std::uint32_t width = 0, height = 0;
  std::uint16_t samples = 1;
  bool planar = false;

  const void* values() const { return floats.empty() ? static_cast<const void*>(buffer.get()) : floats.data(); }

  std::vector<PlaneView> views() const {
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    std::vector<PlaneView> out;
    for (std::size_t k = 0; k < std::min<std::size_t>(samples, MAX_CHANNELS); ++k) {
      if (planar)
        out.push_back({type, values(), k * pixels, 1, pixels});
      else
        out.push_back({type, values(), k, samples, pixels});
    }
    return out;
  }
};

// Whether page `p` has channel planes: 8-, 16- or 32-bit samples, not 8-bit
// floats, black-is-zero or RGB (JPEG's YCbCr comes out as RGB).
bool has_planes(const Page& p);

SampleType sample_type(const Page& p);

// The samples of page `index` (one with planes); separate JPEG YCbCr
// planes come turned to RGB.
Result<Samples> read_samples(TiffFile& file, std::size_t index);

// How a page's strips or tiles are decoded: made once by plan_bands, then
// read a band of rows at a time by readers on several threads.
struct PagePlan;

// The plan of page `index` (one with planes) for reading in bands, with
// read_samples' checks and failures; null for the pages whose samples are
// read whole (separate YCbCr planes, 16-bit floats).
Result<std::shared_ptr<const PagePlan>> plan_bands(TiffFile& file, std::size_t index);
// Bands start and end on multiples of this many rows (or the page's end).
std::uint32_t band_unit_rows(const PagePlan& plan);
// The bytes of one row of every plane.
std::size_t band_row_bytes(const PagePlan& plan);
// Decodes rows [from, to) of the plan's page into `buffer`, which holds
// rows [first, first + count) (band_row_bytes × count bytes; separate
// planes one after the other), with `reader`, a reader of the page's source
// opened here on first use. `from` and `to` lie on band_unit_rows.
Status read_band(TiffFile& reader, const PagePlan& plan, std::uint32_t first, std::uint32_t count,
                 std::uint8_t* buffer, std::uint32_t from, std::uint32_t to);
// The channel planes of a band read into `buffer`, as Samples::views.
std::vector<PlaneView> band_views(const PagePlan& plan, const std::uint8_t* buffer, std::uint32_t count);

// libtiff's own 8-bit rendering of page `index` (palettes, white-is-zero,
// CMYK, YCbCr, 1-, 2- and 4-bit samples ...), rows in the order they are
// stored; opaque, its colours as stored whatever alpha the page carries.
Result<Raster> page_to_rgba(TiffFile& file, std::size_t index);

}  // namespace quorvel::media
