#include "media/tiff_bands.hpp"

#include <algorithm>
#include <cmath>
#include <future>
#include <limits>
#include <memory>
#include <new>
#include <numeric>
#include <optional>
#include <string>
#include <type_traits>

#include "lib/parallel_parts.hpp"
#include "media/tiff_samples.hpp"

namespace quorvel::media {

namespace {

constexpr const char* NO_MEMORY_TEXT = "No hay memoria suficiente para decodificar la imagen";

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

// What the pages are read with: every thread's readers and the samples of
// one unit of rows (a row of strips or tiles of every page), which each
// thread reads again and again, so that they stay in its cache and the
// samples of the whole picture never take fresh memory.
struct UnitReading {
  UnitReading(const Plans& pages, ChannelPages which) : plans(pages), channel_pages(which) {}
  const Plans& plans;
  ChannelPages channel_pages;
  std::uint32_t width = 0, height = 0;
  // Units start on rows where every page's strips or tiles start.
  std::uint32_t unit = 1;
  std::vector<Readers> readers;
  std::vector<Buffers> samples;
};

// The rows [first, first + count) cut into parts on unit rows, a part for
// each thread: each reads its units one after another and calls
// `then(k, views, a, z)` on each unit's channel planes `views` of rows
// [a, z) while they are fresh. A failure is the one of the first rows.
template <class Then>
Status each_unit(UnitReading& r, std::uint32_t first, std::uint32_t count, Then&& then) {
  const std::uint32_t units = (count + r.unit - 1) / r.unit;
  const auto threads = static_cast<unsigned>(std::min<std::size_t>(r.readers.size(), units));
  std::vector<std::string> errors(threads);
  std::vector<char> failed(threads, 0);
  for_parts(units, threads, [&](unsigned k, std::size_t from, std::size_t to) {
    try {
      // Made on a thread's first unit: a page in one strip is one unit,
      // and one thread reads it.
      Buffers& buffers = r.samples[k];
      if (from < to && buffers.empty()) buffers = buffers_for(r.plans, r.unit);
      for (std::size_t u = from; u < to; ++u) {
        const auto a = static_cast<std::uint32_t>(first + u * r.unit);
        const std::uint32_t rows = std::min(r.unit, first + count - a);
        for (std::size_t p = 0; p < r.plans.size(); ++p) {
          Status read = read_band(*r.readers[k][p], *r.plans[p], a, rows, buffers[p].data(), a, a + rows);
          if (!read) {
            failed[k] = 1;
            errors[k] = read.error();
            return;
          }
        }
        then(k, channel_views(r.plans, buffers, rows, r.channel_pages), a, a + rows);
      }
    } catch (const std::bad_alloc&) {
      failed[k] = 1;
      errors[k] = NO_MEMORY_TEXT;
    }
  });
  for (unsigned k = 0; k < threads; ++k)
    if (failed[k]) return fail(errors[k]);
  return {};
}

// What the first pass gathers of one channel: its least and greatest
// values and the ones its histogram takes.
struct Scan {
  SampleType type = SampleType::u8;
  std::size_t stride = 1;
  double min = std::numeric_limits<double>::infinity();
  double max = -std::numeric_limits<double>::infinity();
  UnsetBytes sampled;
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

// First pass: each channel's range and sampled values, the picture's
// units read by every thread.
Result<std::vector<Scan>> scan_units(UnitReading& r, const std::vector<SampleType>& types) {
  const std::size_t length = std::size_t{r.width} * r.height;
  std::vector<Scan> scans(types.size());
  for (std::size_t k = 0; k < scans.size(); ++k) {
    scans[k].type = types[k];
    scans[k].stride = sample_stride(length);
    scans[k].count = (length + scans[k].stride - 1) / scans[k].stride;
    if (types[k] != SampleType::u8) scans[k].sampled = UnsetBytes(scans[k].count * type_size(types[k]));
  }
  const std::pair<double, double> none{scans[0].min, scans[0].max};
  std::vector<std::vector<std::pair<double, double>>> ranges(r.readers.size(),
                                                             std::vector<std::pair<double, double>>(scans.size(), none));
  TRY(each_unit(r, 0, r.height, [&](unsigned k, const std::vector<PlaneView>& views, std::uint32_t a, std::uint32_t) {
    for (std::size_t c = 0; c < scans.size(); ++c)
      if (types[c] != SampleType::u8) scan_band(scans[c], views[c], std::size_t{a} * r.width, ranges[k][c]);
  }));
  for (const auto& thread : ranges)
    for (std::size_t c = 0; c < scans.size(); ++c) {
      scans[c].min = std::min(scans[c].min, thread[c].first);
      scans[c].max = std::max(scans[c].max, thread[c].second);
    }
  return scans;
}

// The windows of the scanned channels: one over every deeper channel of a
// page with several samples, else one each.
std::vector<std::pair<double, double>> windows_of(const std::vector<Scan>& scans, ChannelPages channel_pages) {
  auto sampled_view = [](const Scan& s) { return PlaneView{s.type, s.sampled.data(), 0, 1, s.count}; };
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
  return windows;
}

// Second pass: bands of `band` rows in order, each composed by every
// thread; while the sink takes one, the next is read and composed.
Status compose_bands(UnitReading& r, const PlaneComposer& composer, std::uint32_t band, RowSink& sink) {
  const int channels = composer.channels();
  UnsetBytes rows[2] = {UnsetBytes(std::size_t{band} * r.width * channels),
                        UnsetBytes(std::size_t{band} * r.width * channels)};
  std::future<Status> taking;
  auto taken = [&]() -> Status { return taking.valid() ? taking.get() : Status{}; };
  for (std::uint32_t first = 0, turn = 0; first < r.height; first += band, turn ^= 1) {
    const std::uint32_t count = std::min(band, r.height - first);
    std::uint8_t* out = rows[turn].data();
    Status made = each_unit(r, first, count,
                            [&](unsigned, const std::vector<PlaneView>& views, std::uint32_t a, std::uint32_t z) {
                              composer.compose(views, 0, std::size_t{z - a} * r.width,
                                               out + std::size_t{a - first} * r.width * channels);
                            });
    Status before = taken();
    TRY(std::move(made));
    TRY(std::move(before));
    taking = std::async(std::launch::async, [&sink, out, first, count] { return sink.add(out, first, count); });
  }
  return taken();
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
  UnitReading r(plans, channel_pages);
  const Page& first_page = file.page(pages[0]);
  r.width = first_page.width;
  r.height = first_page.height;
  std::uint64_t align = 1;
  for (const auto& plan : plans) align = std::lcm(align, std::uint64_t{band_unit_rows(*plan)});
  r.unit = static_cast<std::uint32_t>(std::min<std::uint64_t>(align, r.height));
  std::size_t row_bytes = 0;
  for (const auto& plan : plans) row_bytes += band_row_bytes(*plan);
  std::vector<SampleType> types;
  for (const PlaneView& v : channel_views(plans, buffers_for(plans, 1), 1, channel_pages)) types.push_back(v.type);
  types.resize(std::min(types.size(), MAX_CHANNELS));

  // The sink's bands, on unit rows; the threads that read them.
  TRY(sink.begin(r.width, r.height, types.size() == 1 ? 1 : 3));
  const std::uint32_t wanted = std::min(std::max<std::uint32_t>(1, sink.band_rows()), r.height);
  const std::uint32_t band = std::max(r.unit, (wanted + r.unit - 1) / r.unit * r.unit);
  const unsigned threads = part_count(std::uint64_t{row_bytes} * std::min(band, r.height), std::size_t{1} << 20);
  for (unsigned k = 0; k < threads; ++k) r.readers.push_back(readers_for(file, plans));
  r.samples.resize(threads);

  // Deeper channels need their windows first; 8-bit ones are composed as
  // they are.
  std::vector<std::pair<double, double>> windows(types.size(), {0, 1});
  if (std::any_of(types.begin(), types.end(), [](SampleType t) { return t != SampleType::u8; })) {
    TRY_ASSIGN(std::vector<Scan> scans, scan_units(r, types));
    windows = windows_of(scans, channel_pages);
  }
  const PlaneComposer composer(types, windows);
  TRY(compose_bands(r, composer, band, sink));
  return true;
}

}  // namespace quorvel::media
