#include "media/tiff_bands.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <numeric>
#include <string>
#include <type_traits>

#include "lib/parallel_parts.hpp"
#include "media/tiff_samples.hpp"

namespace quorvel::media {

namespace {

constexpr const char* NO_MEMORY_TEXT = "No hay memoria suficiente para decodificar la imagen";

// Decoded bytes a band of the first pass holds, about.
constexpr std::size_t SCAN_BAND_BYTES = std::size_t{4} << 20;

using Plans = std::vector<std::shared_ptr<const PagePlan>>;

// One thread's readers, one per page (a reader never moves: libtiff holds
// its address).
using Readers = std::vector<std::unique_ptr<TiffFile>>;
// A band's decoded samples, one buffer per page.
using Buffers = std::vector<UnsetBytes>;

Readers readers_for(const TiffFile& file, const Plans& plans) {
  Readers out;
  for (std::size_t p = 0; p < plans.size(); ++p) out.push_back(std::make_unique<TiffFile>(file.source()));
  return out;
}

Buffers buffers_for(const Plans& plans, std::uint32_t rows) {
  Buffers out;
  for (const auto& plan : plans) out.emplace_back(band_row_bytes(*plan) * rows);
  return out;
}

// The channel planes of a band of `count` rows in `buffers`.
std::vector<PlaneView> channel_views(const Plans& plans, const Buffers& buffers, std::uint32_t count,
                                     ChannelPages channel_pages) {
  if (channel_pages == ChannelPages::first_only) return band_views(*plans[0], buffers[0].data(), count);
  std::vector<PlaneView> out;
  for (std::size_t p = 0; p < plans.size(); ++p) out.push_back(band_views(*plans[p], buffers[p].data(), count)[0]);
  return out;
}

// Rows [from, to) of every page into `buffers`, which hold rows [first,
// first + count).
Status read_rows(Readers& readers, const Plans& plans, Buffers& buffers, std::uint32_t first, std::uint32_t count,
                 std::uint32_t from, std::uint32_t to) {
  for (std::size_t p = 0; p < plans.size(); ++p)
    TRY(read_band(*readers[p], *plans[p], first, count, buffers[p].data(), from, to));
  return {};
}

// What the first pass gathers of one channel: its least and greatest
// values and the ones its histogram takes.
struct Scan {
  SampleType type = SampleType::u8;
  std::size_t stride = 1;
  double min = std::numeric_limits<double>::infinity();
  double max = -std::numeric_limits<double>::infinity();
  std::vector<std::uint8_t> sampled;
  std::size_t count = 0;
};

// Adds a band's values of channel plane `v` (plane values [base, base +
// v.length)) to `s`: the range into `range`, the sampled values in place.
void scan_band(Scan& s, const PlaneView& v, std::size_t base, std::pair<double, double>& range) {
  with_type(v.type, [&](auto zero) {
    using T = decltype(zero);
    const T* values = static_cast<const T*>(v.values);
    double lo = range.first, hi = range.second;
    if constexpr (std::is_floating_point_v<T>) {
      for (std::size_t i = 0; i < v.length; ++i) {
        const T x = values[v.start + i * v.step];
        if (!std::isfinite(x)) continue;
        lo = std::min(lo, static_cast<double>(x));
        hi = std::max(hi, static_cast<double>(x));
      }
    } else if (v.length > 0) {
      T a = values[v.start], b = a;
      for (std::size_t i = 0; i < v.length; ++i) {
        const T x = values[v.start + i * v.step];
        a = std::min(a, x);
        b = std::max(b, x);
      }
      lo = std::min(lo, static_cast<double>(a));
      hi = std::max(hi, static_cast<double>(b));
    }
    range = {lo, hi};
    T* sampled = reinterpret_cast<T*>(s.sampled.data());
    for (std::size_t i = (base + s.stride - 1) / s.stride * s.stride; i < base + v.length; i += s.stride)
      sampled[i / s.stride] = values[v.start + (i - base) * v.step];
    return 0;
  });
}

std::size_t type_size(SampleType type) {
  return with_type(type, [](auto zero) { return sizeof(zero); });
}

}  // namespace

Result<bool> compose_in_bands(TiffFile& file, const std::vector<std::size_t>& pages, ChannelPages channel_pages,
                              RowSink& sink) {
  Plans plans;
  for (std::size_t index : (channel_pages == ChannelPages::one_each ? pages : std::vector<std::size_t>{pages[0]})) {
    TRY_ASSIGN(std::shared_ptr<const PagePlan> plan, plan_bands(file, index));
    if (!plan) return false;
    plans.push_back(std::move(plan));
  }
  const Page& first_page = file.page(pages[0]);
  const std::uint32_t width = first_page.width, height = first_page.height;
  // Bands start on rows where every page's strips or tiles start.
  std::uint64_t align = 1;
  for (const auto& plan : plans) align = std::lcm(align, std::uint64_t{band_unit_rows(*plan)});
  const auto unit = static_cast<std::uint32_t>(std::min<std::uint64_t>(align, height));
  std::size_t row_bytes = 0;
  for (const auto& plan : plans) row_bytes += band_row_bytes(*plan);
  auto rows_for = [&](std::size_t bytes) {
    const std::size_t units = std::max<std::size_t>(1, bytes / (std::size_t{unit} * row_bytes));
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{units} * unit, height));
  };

  // First pass: each channel's range and sampled values, bands taken in
  // turn by every thread.
  const std::size_t length = std::size_t{width} * height;
  std::vector<SampleType> types;
  for (const PlaneView& v : channel_views(plans, buffers_for(plans, 1), 1, channel_pages)) types.push_back(v.type);
  types.resize(std::min(types.size(), MAX_CHANNELS));
  std::vector<Scan> scans(types.size());
  for (std::size_t k = 0; k < scans.size(); ++k) {
    scans[k].type = types[k];
    scans[k].stride = sample_stride(length);
    scans[k].count = (length + scans[k].stride - 1) / scans[k].stride;
    if (types[k] != SampleType::u8) scans[k].sampled.resize(scans[k].count * type_size(types[k]));
  }
  const bool windowed = std::any_of(types.begin(), types.end(), [](SampleType t) { return t != SampleType::u8; });
  if (windowed) {
    const std::uint32_t scan_rows = rows_for(SCAN_BAND_BYTES);
    const std::size_t bands = (height + scan_rows - 1) / scan_rows;
    std::atomic<std::size_t> next{0};
    std::mutex merging;
    std::string failure;
    std::size_t failed_band = std::numeric_limits<std::size_t>::max();
    // No more threads than bands: each holds a band's samples, and a page
    // in one strip is one band.
    const unsigned scanners = static_cast<unsigned>(
        std::min<std::size_t>(part_count(std::uint64_t{row_bytes} * height, std::size_t{8} << 20), bands));
    for_parts(bands, scanners,
              [&](unsigned, std::size_t, std::size_t) {
                // A failure ends every thread's work; the one of the first band counts.
                auto failed = [&](std::size_t b, std::string text) {
                  std::lock_guard<std::mutex> hold(merging);
                  if (b < failed_band) {
                    failed_band = b;
                    failure = std::move(text);
                  }
                  next = bands;
                };
                std::vector<std::pair<double, double>> ranges(scans.size(), {scans[0].min, scans[0].max});
                try {
                  Readers readers = readers_for(file, plans);
                  Buffers buffers = buffers_for(plans, scan_rows);
                  for (std::size_t b = next++; b < bands; b = next++) {
                    const std::uint32_t first = static_cast<std::uint32_t>(b * scan_rows);
                    const std::uint32_t count = std::min(scan_rows, height - first);
                    Status read = read_rows(readers, plans, buffers, first, count, first, first + count);
                    if (!read) {
                      failed(b, read.error());
                      break;
                    }
                    const auto views = channel_views(plans, buffers, count, channel_pages);
                    for (std::size_t k = 0; k < scans.size(); ++k)
                      if (types[k] != SampleType::u8)
                        scan_band(scans[k], views[k], std::size_t{first} * width, ranges[k]);
                  }
                } catch (const std::bad_alloc&) {
                  failed(0, NO_MEMORY_TEXT);
                }
                std::lock_guard<std::mutex> hold(merging);
                for (std::size_t k = 0; k < scans.size(); ++k) {
                  scans[k].min = std::min(scans[k].min, ranges[k].first);
                  scans[k].max = std::max(scans[k].max, ranges[k].second);
                }
              });
    if (failed_band != std::numeric_limits<std::size_t>::max()) return fail(failure);
  }

  // The windows: one over every deeper channel of a page with several
  // samples, else one each.
  auto sampled_view = [&](const Scan& s) { return PlaneView{s.type, s.sampled.data(), 0, 1, s.count}; };
  std::vector<std::pair<double, double>> windows(scans.size(), {0, 1});
  if (channel_pages == ChannelPages::first_only && scans.size() > 1) {
    std::vector<PlaneView> deeper;
    double min = std::numeric_limits<double>::infinity(), max = -min;
    for (const Scan& s : scans) {
      if (s.type == SampleType::u8) continue;
      deeper.push_back(sampled_view(s));
      min = std::min(min, s.min);
      max = std::max(max, s.max);
    }
    if (!deeper.empty()) std::fill(windows.begin(), windows.end(), sampled_window(deeper, min, max));
  } else {
    for (std::size_t k = 0; k < scans.size(); ++k)
      if (scans[k].type != SampleType::u8) windows[k] = sampled_window({sampled_view(scans[k])}, scans[k].min, scans[k].max);
  }
  for (Scan& s : scans) std::vector<std::uint8_t>().swap(s.sampled);

  // Second pass: bands in order, each read by every thread and composed.
  const PlaneComposer composer(types, windows);
  const int channels = composer.channels();
  TRY(sink.begin(width, height, channels));
  const std::uint32_t band = std::max(unit, (std::min(std::max<std::uint32_t>(1, sink.band_rows()), height) + unit - 1) / unit * unit);
  const unsigned threads = part_count(std::uint64_t{row_bytes} * std::min(band, height), std::size_t{1} << 20);
  std::vector<Readers> readers;
  for (unsigned k = 0; k < threads; ++k) readers.push_back(readers_for(file, plans));
  // Two bands in turn: while the sink takes one, the next is read and
  // composed.
  struct Band {
    Buffers samples;
    UnsetBytes rows;
  };
  Band bands[2];
  for (Band& b : bands) {
    b.samples = buffers_for(plans, band);
    b.rows = UnsetBytes(std::size_t{band} * width * channels);
  }
  std::future<Status> taking;
  auto taken = [&]() -> Status { return taking.valid() ? taking.get() : Status{}; };
  for (std::uint32_t first = 0, turn = 0; first < height; first += band, turn ^= 1) {
    Band& b = bands[turn];
    const std::uint32_t count = std::min(band, height - first);
    const std::uint32_t units = (count + unit - 1) / unit;
    const auto views = channel_views(plans, b.samples, count, channel_pages);
    std::vector<std::string> errors(threads);
    std::vector<char> failed(threads, 0);
    // Each thread reads its own rows of the band and composes them while
    // they are fresh.
    for_parts(units, std::min<unsigned>(threads, units), [&](unsigned k, std::size_t from, std::size_t to) {
      if (from == to) return;
      const auto a = static_cast<std::uint32_t>(first + from * unit);
      const auto z = static_cast<std::uint32_t>(std::min<std::uint64_t>(first + to * unit, first + count));
      try {
        Status read = read_rows(readers[k], plans, b.samples, first, count, a, z);
        if (!read) {
          failed[k] = 1;
          errors[k] = read.error();
          return;
        }
      } catch (const std::bad_alloc&) {
        failed[k] = 1;
        errors[k] = NO_MEMORY_TEXT;
        return;
      }
      const std::size_t p = std::size_t{a - first} * width, q = std::size_t{z - first} * width;
      composer.compose(views, p, q, b.rows.data() + p * channels);
    });
    Status before = taken();
    for (unsigned k = 0; k < threads; ++k)
      if (failed[k]) return fail(errors[k]);
    TRY(std::move(before));
    taking = std::async(std::launch::async, [&sink, &b, first, count] { return sink.add(b.rows.data(), first, count); });
  }
  TRY(taken());
  return true;
}

}  // namespace quorvel::media
