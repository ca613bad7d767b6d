// Composition of channel planes into the 8-bit picture that is stored:
// 8-bit planes unchanged, deeper ones through their percentile window; one
// plane grey, two red and green, three red, green and blue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "lib/command.hpp"
#include "media/tiff_window.hpp"
#include "media/uncleared.hpp"

namespace quorvel::media {

// An 8-bit picture: 1 (grey), 3 (RGB) or 4 (RGBA) bytes per pixel, rows
// top to bottom. A resize leaves the new bytes unset.
struct Raster {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int channels = 0;
  std::vector<std::uint8_t, UnclearedAllocator<std::uint8_t>> pixels;
};

// How deeper planes find their windows: one each (channels from pages of
// their own), or one over all of them (the samples of one page).
enum class Windows { each_own, shared };

// 8-bit rendering of channel planes: unsigned 8-bit planes unchanged, the
// others through a percentile window (one over all planes when `windows` is
// shared).
// One plane is grey (1 byte per pixel); two are red and green, three red,
// green and blue (3 bytes per pixel).
Raster render_planes(const std::vector<PlaneView>& views, Windows windows, std::uint32_t width, std::uint32_t height);

// The levels of render_planes' channels, their windows found: composes any
// run of pixels of planes of those types, from any thread.
class PlaneComposer {
 public:
  // Windows of `views` (one over all when `windows` is shared).
  PlaneComposer(const std::vector<PlaneView>& views, Windows windows);
  // Channels of `types` with their `windows` (of no account for u8).
  PlaneComposer(const std::vector<SampleType>& types, const std::vector<std::pair<double, double>>& windows);
  // 1 (grey) or 3 (RGB) bytes per pixel.
  int channels() const { return channels_.size() == 1 ? 1 : 3; }
  // Pixels [from, to) of `views` (the channels' planes, or a band of them),
  // into `out`.
  void compose(const std::vector<PlaneView>& views, std::size_t from, std::size_t to, std::uint8_t* out) const;

 private:
  void set_levels(SampleType type, std::pair<double, double> window, std::size_t k);
  // Levels through a table by value (8- and 16-bit samples), or else
  // through the window value by value.
  struct Channel {
    SampleType type = SampleType::u8;
    std::pair<double, double> window{0, 1};
    const std::uint8_t* table = nullptr;
    int offset = 0;
    std::vector<std::uint8_t> lookup;
  };
  std::vector<Channel> channels_;
};

// What takes an 8-bit picture band after band, top to bottom, so that the
// whole picture need never be held: its size and bytes per pixel first,
// then bands of band_rows() rows (the last one shorter).
class RowSink {
 public:
  virtual ~RowSink() = default;
  virtual Status begin(std::uint32_t width, std::uint32_t height, int channels) = 0;
  virtual std::uint32_t band_rows() const = 0;
  // Rows [first, first + count) at `rows`, packed.
  virtual Status add(const std::uint8_t* rows, std::uint32_t first, std::uint32_t count) = 0;
};

// What becomes of the samples a band was composed from: kept, or handed
// back to the system band by band (their owner never reads them again), so
// that memory shrinks as the picture's file grows.
enum class SpentSamples { keep, release };

// render_planes handed to `sink` a band at a time.
Status compose_planes(const std::vector<PlaneView>& views, Windows windows, std::uint32_t width, std::uint32_t height,
                      RowSink& sink, SpentSamples spent = SpentSamples::keep);

}  // namespace quorvel::media
