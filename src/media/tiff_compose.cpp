/*
 * Turns planes of samples into interleaved 8-bit pixels. A PlaneComposer settles once, for each
 * channel, how a value becomes a level: through a table for 8- and 16-bit types, by computing it
 * from the window for the others. Composing then only reads that state, so threads can share one
 * composer over separate pixel ranges. render_planes fills a whole raster this way; compose_planes
 * reuses one band of rows, hands it to the sink in order and can give back the memory of samples
 * already composed.
 */
#include "media/tiff_compose.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>

#include "lib/parallel_parts.hpp"
#include "platform/memory_pages.hpp"

namespace quorvel::media {

namespace {

// Levels by value for 8- and 16-bit types: level = table[value + offset].
struct LevelTable {
  std::vector<std::uint8_t> table;
  // Moves signed values up to index 0: for i8, -128 becomes 0 and 127 becomes 255.
  int offset = 0;
};

// Answers nullopt for the wider and floating types, whose values cannot index a table of
// reasonable size; those are levelled one by one in compose.
std::optional<LevelTable> level_table(SampleType type, std::pair<double, double> window) {
  LevelTable t;
  std::size_t size;
  switch (type) {
    case SampleType::u8:
      size = 256;
      break;
    case SampleType::i8:
      size = 256;
      t.offset = 128;
      break;
    case SampleType::u16:
      size = 65536;
      break;
    case SampleType::i16:
      size = 65536;
      t.offset = 32768;
      break;
    default:
      return std::nullopt;
  }
  t.table.resize(size);
  // The index becomes an int before the offset is subtracted; in unsigned arithmetic 0 - 128 would
  // wrap to a huge value.
  for (std::size_t i = 0; i < size; ++i)
    t.table[i] = window_level(static_cast<double>(static_cast<int>(i) - t.offset), window);
  return t;
}

}  // namespace

PlaneComposer::PlaneComposer(const std::vector<PlaneView>& views, Windows windows) {
  std::optional<std::pair<double, double>> common;
  if (windows == Windows::shared) {
    std::vector<PlaneView> windowed;
    for (const auto& v : views)
      if (v.type != SampleType::u8) windowed.push_back(v);
    // With only 8-bit views the list is empty and the result goes unused, since those channels
    // take the identity levels below.
    common = percentile_window(windowed);
  }
  channels_.resize(std::min(views.size(), MAX_CHANNELS));
  for (std::size_t k = 0; k < channels_.size(); ++k) {
    const PlaneView& v = views[k];
    if (v.type == SampleType::u8)
      set_levels(v.type, {0, 1}, k);
    else
      set_levels(v.type, common ? *common : percentile_window({v}), k);
  }
}

// For windows already known from an earlier pass. `windows` needs an entry for each channel kept;
// the one of an 8-bit channel is ignored.
PlaneComposer::PlaneComposer(const std::vector<SampleType>& types,
                             const std::vector<std::pair<double, double>>& windows) {
  channels_.resize(std::min(types.size(), MAX_CHANNELS));
  for (std::size_t k = 0; k < channels_.size(); ++k) set_levels(types[k], windows[k], k);
}

void PlaneComposer::set_levels(SampleType type, std::pair<double, double> window, std::size_t k) {
  // Built once and shared by all composers; being static, it outlives each channel that points to
  // it.
  static const LevelTable IDENTITY = [] {
    LevelTable t;
    t.table.resize(256);
    for (int i = 0; i < 256; ++i) t.table[i] = static_cast<std::uint8_t>(i);
    return t;
  }();
  Channel& c = channels_[k];
  c.type = type;
  if (type == SampleType::u8) {
    c.table = IDENTITY.table.data();
    return;
  }
  c.window = window;
  if (auto lookup = level_table(type, window)) {
    c.lookup = std::move(lookup->table);
    // Points into this channel's own `lookup`, so changing that vector later means setting `table`
    // again.
    c.table = c.lookup.data();
    c.offset = lookup->offset;
  }
}

// `from` and `to` count pixels in the planes, while `out` receives pixel `from` at its very start.
// Each view must have the type its channel was set up with, because values are read by the
// channel's type.
void PlaneComposer::compose(const std::vector<PlaneView>& views, std::size_t from, std::size_t to,
                            std::uint8_t* out) const {
  const std::size_t stride = channels() == 1 ? 1 : 3;
  // Pixels [from, to) of channel `c` (plane `v`) into every `stride`-th byte of `dst`.
  auto level_into = [&](const Channel& c, const PlaneView& v, std::uint8_t* dst) {
    with_type(c.type, [&](auto zero) {
      using T = decltype(zero);
      const T* values = static_cast<const T*>(v.values);
      const std::uint8_t* table = c.table;
      const std::ptrdiff_t offset = c.offset;
      const std::size_t step = v.step;
      // For a view with start 1 and step 3, from = 10 begins at value 1 + 30 = 31.
      std::size_t j = v.start + from * step;
      for (std::size_t i = 0; i < to - from; ++i, j += step) {
        if constexpr (std::is_floating_point_v<T> || sizeof(T) == 4) {
          // 32-bit and float samples, value by value.
          dst[i * stride] = window_level(static_cast<double>(values[j]), c.window);
        } else {
          dst[i * stride] = table[static_cast<std::ptrdiff_t>(values[j]) + offset];
        }
      }
      return 0;
    });
  };
  for (std::size_t k = 0; k < channels_.size(); ++k) level_into(channels_[k], views[k], out + k);
  // Two channels leave blue dark.
  for (std::size_t k = channels_.size(); k < stride; ++k)
    for (std::size_t i = 0; i < to - from; ++i) out[i * stride + k] = 0;
}

Raster render_planes(const std::vector<PlaneView>& views, Windows windows, std::uint32_t width, std::uint32_t height) {
  const PlaneComposer composer(views, windows);
  // Widened before multiplying, as the product of two 32-bit sides can pass 32 bits.
  const std::size_t n = static_cast<std::size_t>(width) * height;
  Raster out;
  out.width = width;
  out.height = height;
  out.channels = composer.channels();
  out.pixels.resize(n * out.channels);
  // Consecutive pixels per thread, every channel of one pixel by the same
  // thread: each page of the picture is written by one thread alone.
  for_parts(n, part_count(n, std::size_t{1} << 20), [&](unsigned, std::size_t from, std::size_t to) {
    composer.compose(views, from, to, out.pixels.data() + from * out.channels);
  });
  return out;
}

namespace {

// Gives back the samples of pixels [from, to) of `views` (those of one band,
// composed and no longer needed).
void release_samples(const std::vector<PlaneView>& views, std::size_t from, std::size_t to) {
  // Interleaved views share their bytes: the span from the lowest to the
  // highest of a band's samples, per buffer.
  std::vector<std::pair<const std::uint8_t*, const std::uint8_t*>> spans;
  for (const PlaneView& v : views) {
    const std::size_t size = with_type(v.type, [](auto zero) { return sizeof(zero); });
    const auto* base = static_cast<const std::uint8_t*>(v.values);
    const std::uint8_t* begin = base + (v.start + from * v.step) * size;
    // One past the last sample, so the range must not be empty. Ten pixels of interleaved 16-bit
    // RGB give the bytes [0, 56), [2, 58) and [4, 60), which merge into [0, 60).
    const std::uint8_t* end = base + (v.start + (to - 1) * v.step + 1) * size;
    bool merged = false;
    for (auto& span : spans) {
      if (begin <= span.second && end >= span.first) {
        span = {std::min(span.first, begin), std::max(span.second, end)};
        merged = true;
      }
    }
    if (!merged) spans.emplace_back(begin, end);
  }
  for (const auto& [begin, end] : spans)
    platform::release_pages(const_cast<std::uint8_t*>(begin), static_cast<std::size_t>(end - begin));
}

}  // namespace

Status compose_planes(const std::vector<PlaneView>& views, Windows windows, std::uint32_t width, std::uint32_t height,
                      RowSink& sink, SpentSamples spent) {
  // Takes the windows from the samples here, before any band is released; afterwards each sample
  // is needed only for its own band.
  const PlaneComposer composer(views, windows);
  const int channels = composer.channels();
  // Must precede band_rows, since a sink may learn its band size from the shape given here.
  TRY(sink.begin(width, height, channels));
  // At least one row, or a sink answering 0 would keep the loop from advancing.
  const std::uint32_t band = std::max<std::uint32_t>(1, std::min(sink.band_rows(), height));
  const std::size_t row_pixels = width;
  UnsetBytes rows(band * row_pixels * channels);
  for (std::uint32_t first = 0; first < height; first += band) {
    const std::uint32_t count = std::min(band, height - first);
    const std::size_t n = count * row_pixels;
    const std::size_t base = first * row_pixels;
    for_parts(n, part_count(n, std::size_t{1} << 20), [&](unsigned, std::size_t from, std::size_t to) {
      // Reads at the band's place in the picture but writes from the buffer's start: with a width
      // of 3000, the band at row 32 reads from pixel 96000 and writes from byte 0.
      composer.compose(views, base + from, base + to, rows.data() + from * channels);
    });
    // Only after every part has composed its pixels; the sink needs the levels in `rows`, not the
    // samples.
    if (spent == SpentSamples::release) release_samples(views, base, base + n);
    TRY(sink.add(rows.data(), first, count));
  }
  return {};
}

}  // namespace quorvel::media
